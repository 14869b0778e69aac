// The copy loop against writes that are interrupted, short or failing, on
// descriptors of each kind, and a socket shut down while it waits.
#include "support/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_poll.h"
#include "fake_write.h"
#include "fill_until_full.h"
#include "temporary_directory.h"

namespace {

using fake_write::accept;
using fake_write::fail;
using fake_write::fail_then_cleared;
using fake_write::overstate;
using fake_write::zero;

struct Case {
  const char* name;
  std::vector<fake_write::Step> steps = {};
  int expected_errnum = 0;
  std::string expected_on_disk = "# Readme";
  std::size_t expected_calls = 1;
  bool nonblocking = false;  // the descriptor has O_NONBLOCK
  fake_poll::Answer poll = fake_poll::Answer::real;
  std::size_t expected_polls = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A real file for the scripted writes to land in, in a folder of its own.
class TemporaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open((directory_.path() / "written").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string on_disk() const {
    std::string bytes(64, '\0');
    const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

  const testing_support::TemporaryDirectory directory_{::testing::TempDir()};
  int fd_ = -1;
};

class WriteAllTest : public TemporaryFile, public ::testing::WithParamInterface<Case> {};

TEST_P(WriteAllTest, CountsErrorAndBytesWritten) {
  const Case& c = GetParam();
  if (c.nonblocking) {
    ASSERT_EQ(::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK), 0);
  }
  fake_write::script(c.steps);
  fake_poll::script(c.poll);
  EXPECT_EQ(support::write_all(fd_, "# Readme", fake_write::write, fake_poll::poll),
            c.expected_errnum);
  EXPECT_EQ(on_disk(), c.expected_on_disk);
  EXPECT_EQ(fake_write::calls().size(), c.expected_calls);
  EXPECT_EQ(fake_poll::calls(), c.expected_polls);
}

INSTANTIATE_TEST_SUITE_P(
    Script, WriteAllTest,
    ::testing::Values(Case{.name = "AllAtOnce"},
                      Case{.name = "OneByteAtATime",
                           .steps = {accept(1), accept(1), accept(1), accept(1), accept(1),
                                     accept(1), accept(1)},
                           .expected_calls = 8},
                      Case{.name = "ShortThenRest", .steps = {accept(3)}, .expected_calls = 2},
                      Case{.name = "InterruptedThenRest",
                           .steps = {fail(EINTR), fail(EINTR), accept(2)},
                           .expected_calls = 4},
                      // After the wait the same write is made again, whole.
                      Case{.name = "WouldBlockIsWaitedFor",
                           .steps = {fail(EAGAIN), accept(3), fail(EAGAIN)},
                           .expected_calls = 4,
                           .nonblocking = true,
                           .expected_polls = 2},
                      // A regular file polls ready at once; the waits still
                      // end with the write. That they are short sleeps,
                      // not polls, strace's log shows (black-box suite).
                      Case{.name = "WouldBlockAfterAReadyPollIsWaitedFor",
                           .steps = {fail(EAGAIN), fail(EAGAIN), fail(EAGAIN), fail(EAGAIN)},
                           .expected_calls = 5,
                           .nonblocking = true,
                           .expected_polls = 1},
                      // macOS's poll answers POLLNVAL for a device (a
                      // terminal reached through /dev/tty) that is open:
                      // after that one poll, the waits are short sleeps
                      // until the write finds room.
                      Case{.name = "InvalidPollOfAnOpenDescriptorIsWaitedFor",
                           .steps = {fail(EAGAIN), fail(EAGAIN), fail(EAGAIN)},
                           .expected_calls = 4,
                           .nonblocking = true,
                           .poll = fake_poll::Answer::invalid,
                           .expected_polls = 1},
                      // O_NONBLOCK set before one EAGAIN, cleared by another
                      // holder just after the next: that write may have run
                      // non-blocking, and is made once more.
                      Case{.name = "WouldBlockThenFlagClearedIsTriedAgain",
                           .steps = {fail(EAGAIN), fail_then_cleared(EAGAIN)},
                           .expected_calls = 3,
                           .nonblocking = true,
                           .expected_polls = 1},
                      // Without O_NONBLOCK now, the write may have run
                      // with it, set by another holder of the descriptor
                      // and cleared since: it is made once more, and
                      // blocks if the descriptor really is blocking.
                      Case{.name = "WouldBlockOnceWithoutNonBlockingIsTriedAgain",
                           .steps = {accept(3), fail(EAGAIN)},
                           .expected_calls = 3},
                      // Twice, it is the file system's answer: nothing
                      // would end the wait.
                      Case{.name = "WouldBlockTwiceWithoutNonBlockingFails",
                           .steps = {accept(3), fail(EAGAIN), fail(EAGAIN)},
                           .expected_errnum = EAGAIN,
                           .expected_on_disk = "# R",
                           .expected_calls = 3},
                      // Progress starts the waits afresh: the EAGAIN after
                      // it is met as the first, with one more try.
                      Case{.name = "WouldBlockAfterProgressIsTriedAgain",
                           .steps = {fail(EAGAIN), accept(3), fail(EAGAIN)},
                           .expected_calls = 4},
                      Case{.name = "NoProgressIsDeviceFull",
                           .steps = {accept(2), zero()},
                           .expected_errnum = ENOSPC,
                           .expected_on_disk = "# ",
                           .expected_calls = 2},
                      Case{.name = "FullPartWay",
                           .steps = {accept(5), fail(ENOSPC)},
                           .expected_errnum = ENOSPC,
                           .expected_on_disk = "# Rea",
                           .expected_calls = 2},
                      Case{.name = "OtherErrorFirst",
                           .steps = {fail(EIO)},
                           .expected_errnum = EIO,
                           .expected_on_disk = ""},
                      Case{.name = "MoreThanAskedIsIOError",
                           .steps = {accept(2), overstate(1)},
                           .expected_errnum = EIO,
                           .expected_calls = 2},
                      Case{.name = "FailureWithoutErrnoStillFails",
                           .steps = {fail(0)},
                           .expected_errnum = EIO,
                           .expected_on_disk = ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The same EAGAINs on a descriptor of each kind, none of them
// non-blocking: only a regular file (or a device) may mean them as its
// answer. A pipe, a socket or a terminal answers EAGAIN only to a write
// made with O_NONBLOCK, which another holder may have set and cleared
// around it: the write is made again, after a short sleep.
struct KindCase {
  const char* name;
  // Makes the descriptor to write to and one to read what it got from.
  bool (*open)(int& writer, int& reader);
  int expected_errnum;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

bool open_regular_file(int& writer, int& reader) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return false;
  writer = ::dup(fileno(file));
  reader = ::dup(fileno(file));
  std::fclose(file);
  return writer >= 0 && reader >= 0;
}

bool open_pipe(int& writer, int& reader) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return false;
  reader = ends[0];
  writer = ends[1];
  return true;
}

bool open_socket(int& writer, int& reader) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) != 0) return false;
  reader = ends[0];
  writer = ends[1];
  return true;
}

// A pseudo-terminal's replica, read through its manager, in raw mode so
// that the bytes arrive as written.
bool open_terminal(int& writer, int& reader) {
  reader = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0) return false;
  const char* name = ::ptsname(reader);  // NOLINT(concurrency-mt-unsafe): one thread
  if (name == nullptr) return false;
  writer = ::open(name, O_RDWR | O_NOCTTY);
  termios mode{};
  if (writer < 0 || ::tcgetattr(writer, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  return ::tcsetattr(writer, TCSANOW, &mode) == 0;
}

class BlockingDescriptor : public ::testing::TestWithParam<KindCase> {
 protected:
  void TearDown() override {
    for (const int fd : {writer_, reader_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // What the writes brought: a terminal hands them on in pieces, later,
  // so the reads go on until `size` bytes came, or none for a second.
  [[nodiscard]] std::string read_back(const KindCase& c, std::size_t want) const {
    std::string got(64, '\0');
    if (c.open == open_regular_file) {
      const ssize_t n = ::pread(reader_, got.data(), got.size(), 0);
      got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      return got;
    }
    std::size_t size = 0;
    for (pollfd entry{reader_, POLLIN, 0}; size<want&& ::poll(&entry, 1, 1000)> 0;) {
      const ssize_t n = ::read(reader_, got.data() + size, got.size() - size);
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    got.resize(size);
    return got;
  }

  int writer_ = -1;
  int reader_ = -1;
};

TEST_P(BlockingDescriptor, EAGAINTwiceIsAFailureOnlyFromAFile) {
  const KindCase& c = GetParam();
  if (!c.open(writer_, reader_))
    GTEST_SKIP() << c.name << ": " << std::generic_category().message(errno);
  fake_write::script({accept(3), fail(EAGAIN), fail(EAGAIN)});
  EXPECT_EQ(support::write_all(writer_, "# Readme", fake_write::write), c.expected_errnum);
  const std::string expected = c.expected_errnum == 0 ? "# Readme" : "# R";
  EXPECT_EQ(read_back(c, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockingDescriptor,
                         ::testing::Values(KindCase{"RegularFile", open_regular_file, EAGAIN},
                                           KindCase{"Pipe", open_pipe, 0},
                                           KindCase{"Socket", open_socket, 0},
                                           KindCase{"Terminal", open_terminal, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A full non-blocking stream socket shut down while the write waits: by
// its own end for writing, or by its peer for reading. Linux's poll tells
// neither; the write fails with EPIPE, as a blocking one would at once.
class ShutDownMidWait : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The write's SIGPIPE would end the tests.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_), 0);
  }
  void TearDown() override { (void)::sigaction(SIGPIPE, &saved_, nullptr); }
  struct sigaction saved_ {};
};

TEST_P(ShutDownMidWait, FailsWithEPIPE) {
  const bool by_peer = GetParam();
  std::array<int, 2> ends{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
  const int peer = ends[0];
  const int own = ends[1];
  ASSERT_EQ(::fcntl(own, F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(testing_support::fill_until_full(own).errnum, 0);
  std::atomic<bool> returned{false};
  bool rescued = false;
  std::thread shutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(by_peer ? ::shutdown(peer, SHUT_RD) : ::shutdown(own, SHUT_WR), 0);
    // A wait still going after 5 s would go on for ever: closing the peer,
    // which poll does report, ends it, and the case fails.
    for (int tick = 0; tick < 5000 && !returned; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!returned) {
      rescued = true;
      ::close(peer);
    }
  });
  EXPECT_EQ(support::write_all(own, "i did something!\n"), EPIPE);
  returned = true;
  shutter.join();
  EXPECT_FALSE(rescued) << "the wait went on until the peer closed";
  if (!rescued) ::close(peer);
  ::close(own);
}

INSTANTIATE_TEST_SUITE_P(Ends, ShutDownMidWait, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "ByPeer" : "ByOwnEnd"; });

// A descriptor closed while the write waits (by another thread) polls
// POLLNVAL and is not open: that is the error.
TEST(WriteAll, InvalidPollOfAClosedDescriptorIsEBADF) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  fake_write::script({fail(EAGAIN)});
  fake_poll::script(fake_poll::Answer::invalid, [](int fd) { ::close(fd); });
  EXPECT_EQ(support::write_all(ends[1], "# Readme", fake_write::write, fake_poll::poll), EBADF);
  EXPECT_EQ(fake_write::calls().size(), 1U) << "a write made after the descriptor was gone";
  ::close(ends[0]);
}

// Room made in a full pipe while the write waits: the poll ends at once,
// without running out its time. Judged by the poll's answer, not by a
// clock, so that a busy machine cannot fail it.
TEST(WriteAll, WaitEndsAsSoonAsThereIsRoom) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(testing_support::fill_until_full(ends[1]).errnum, 0);
  const int reader = ends[0];
  fake_poll::script(fake_poll::Answer::real, [reader](int /*fd*/) {
    std::string page(4096, '\0');
    EXPECT_GT(::read(reader, page.data(), page.size()), 0);
  });
  EXPECT_EQ(support::write_all(ends[1], "i did something!\n", ::write, fake_poll::poll), 0);
  EXPECT_EQ(fake_poll::calls(), 1U);
  EXPECT_EQ(fake_poll::timeouts(), 0U) << "the wait ran out its time with room in the pipe";
  for (const int fd : ends) ::close(fd);
}

TEST(WriteAll, EmptyBufferMakesNoCall) {
  fake_write::script({fail(EIO)});
  EXPECT_EQ(support::write_all(-1, "", fake_write::write), 0);
  EXPECT_TRUE(fake_write::calls().empty());
}

TEST(WriteAll, RealWriteReportsBadDescriptor) { EXPECT_EQ(support::write_all(-1, "x"), EBADF); }

}  // namespace

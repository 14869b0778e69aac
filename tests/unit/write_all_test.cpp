// The copy loop against writes that are interrupted, short or failing.
#include "support/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fake_write.h"

namespace {

using fake_write::accept;
using fake_write::fail;
using fake_write::overstate;
using fake_write::zero;

struct Case {
  const char* name;
  std::vector<fake_write::Step> steps = {};
  int expected_errnum = 0;
  std::string expected_on_disk = "# Readme";
  std::size_t expected_calls = 1;
  bool nonblocking = false;  // the descriptor has O_NONBLOCK
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A real file for the scripted writes to land in.
class TemporaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { std::fclose(file_); }

  std::string on_disk() const {
    std::string bytes(64, '\0');
    const ssize_t n = ::pread(fileno(file_), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

  std::FILE* file_ = nullptr;
};

class WriteAllTest : public TemporaryFile, public ::testing::WithParamInterface<Case> {};

TEST_P(WriteAllTest, CountsErrorAndBytesWritten) {
  const Case& c = GetParam();
  if (c.nonblocking) {
    ASSERT_EQ(::fcntl(fileno(file_), F_SETFL, ::fcntl(fileno(file_), F_GETFL) | O_NONBLOCK), 0);
  }
  fake_write::script(c.steps);
  EXPECT_EQ(support::write_all(fileno(file_), "# Readme", fake_write::write), c.expected_errnum);
  EXPECT_EQ(on_disk(), c.expected_on_disk);
  EXPECT_EQ(fake_write::calls().size(), c.expected_calls);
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
                           .nonblocking = true},
                      // A regular file polls ready at once; the waits still
                      // end with the write. That they are short sleeps,
                      // not polls, strace's log shows (black-box suite).
                      Case{.name = "WouldBlockAfterAReadyPollIsWaitedFor",
                           .steps = {fail(EAGAIN), fail(EAGAIN), fail(EAGAIN), fail(EAGAIN)},
                           .expected_calls = 5,
                           .nonblocking = true},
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

TEST(WriteAll, EmptyBufferMakesNoCall) {
  fake_write::script({fail(EIO)});
  EXPECT_EQ(support::write_all(-1, "", fake_write::write), 0);
  EXPECT_TRUE(fake_write::calls().empty());
}

TEST(WriteAll, RealWriteReportsBadDescriptor) { EXPECT_EQ(support::write_all(-1, "x"), EBADF); }

}  // namespace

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
  std::vector<fake_write::Step> steps;
  int expected_errnum;
  std::string expected_on_disk;
  std::size_t expected_calls;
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
  fake_write::script(c.steps);
  EXPECT_EQ(support::write_all(fileno(file_), "# Readme", fake_write::write), c.expected_errnum);
  EXPECT_EQ(on_disk(), c.expected_on_disk);
  EXPECT_EQ(fake_write::calls().size(), c.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Script, WriteAllTest,
    ::testing::Values(
        Case{"AllAtOnce", {}, 0, "# Readme", 1},
        Case{"OneByteAtATime",
             {accept(1), accept(1), accept(1), accept(1), accept(1), accept(1), accept(1)},
             0,
             "# Readme",
             8},
        Case{"ShortThenRest", {accept(3)}, 0, "# Readme", 2},
        Case{"InterruptedThenRest", {fail(EINTR), fail(EINTR), accept(2)}, 0, "# Readme", 4},
        Case{"WouldBlockIsWaitedFor", {fail(EAGAIN), accept(3), fail(EAGAIN)}, 0, "# Readme", 4},
        Case{"NoProgressIsDeviceFull", {accept(2), zero()}, ENOSPC, "# ", 2},
        Case{"FullPartWay", {accept(5), fail(ENOSPC)}, ENOSPC, "# Rea", 2},
        Case{"OtherErrorFirst", {fail(EIO)}, EIO, "", 1},
        Case{"MoreThanAskedIsIOError", {accept(2), overstate(1)}, EIO, "# Readme", 2},
        Case{"FailureWithoutErrnoStillFails", {fail(0)}, EIO, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAll, EmptyBufferMakesNoCall) {
  fake_write::script({fail(EIO)});
  EXPECT_EQ(support::write_all(-1, "", fake_write::write), 0);
  EXPECT_TRUE(fake_write::calls().empty());
}

TEST(WriteAll, RealWriteReportsBadDescriptor) { EXPECT_EQ(support::write_all(-1, "x"), EBADF); }

// A packet pipe hands each write(2) to its reader as one packet.
TEST(WriteAllPieces, ArriveInOneWrite) {
#ifdef O_DIRECT
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_DIRECT | O_CLOEXEC), 0);
  const std::string_view pieces[] = {"panic: ", "open README.md: is a directory", "\n\n"};
  EXPECT_EQ(support::write_all(ends[1], pieces), 0);
  ::close(ends[1]);
  std::string packet(4096, '\0');
  const ssize_t got = ::read(ends[0], packet.data(), packet.size());
  ::close(ends[0]);
  ASSERT_GT(got, 0);
  packet.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(packet, "panic: open README.md: is a directory\n\n");
#else
  GTEST_SKIP() << "packet pipes (pipe2 with O_DIRECT) are Linux's";
#endif
}

struct PiecesCase {
  const char* name;
  std::vector<fake_write::Step> steps = {};
  int expected_errnum = 0;
  std::string expected_on_disk = {};
  std::vector<std::size_t> expected_requests = {};  // bytes asked for, call by call
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class WriteAllPiecesTest : public TemporaryFile,
                           public ::testing::WithParamInterface<PiecesCase> {};

// Waiting for room or retrying after a signal makes the same call again:
// splitting it would let other writers' lines in between.
TEST_P(WriteAllPiecesTest, CountsErrorAndCalls) {
  const PiecesCase& c = GetParam();
  fake_write::script(c.steps);
  const std::string_view pieces[] = {"# ", "", "Rea", "dme"};
  EXPECT_EQ(support::write_all(fileno(file_), pieces, fake_write::writev), c.expected_errnum);
  EXPECT_EQ(on_disk(), c.expected_on_disk);
  std::vector<std::size_t> requests;
  for (const fake_write::Call& call : fake_write::calls()) requests.push_back(call.requested);
  EXPECT_EQ(requests, c.expected_requests);
}

INSTANTIATE_TEST_SUITE_P(Script, WriteAllPiecesTest,
                         ::testing::Values(PiecesCase{.name = "AllAtOnce",
                                                      .expected_on_disk = "# Readme",
                                                      .expected_requests = {8}},
                                           PiecesCase{.name = "WouldBlockRetriesTheSameCall",
                                                      .steps = {fail(EAGAIN), fail(EAGAIN)},
                                                      .expected_on_disk = "# Readme",
                                                      .expected_requests = {8, 8, 8}},
                                           PiecesCase{.name = "InterruptedRetriesTheSameCall",
                                                      .steps = {fail(EINTR)},
                                                      .expected_on_disk = "# Readme",
                                                      .expected_requests = {8, 8}},
                                           PiecesCase{.name = "PartialWriteContinuesInsideAPiece",
                                                      .steps = {accept(3), accept(1)},
                                                      .expected_on_disk = "# Readme",
                                                      .expected_requests = {8, 5, 4}},
                                           PiecesCase{.name = "NoProgressIsDeviceFull",
                                                      .steps = {accept(2), zero()},
                                                      .expected_errnum = ENOSPC,
                                                      .expected_on_disk = "# ",
                                                      .expected_requests = {8, 6}},
                                           PiecesCase{.name = "MoreThanAskedIsIOError",
                                                      .steps = {overstate(1)},
                                                      .expected_errnum = EIO,
                                                      .expected_on_disk = "# Readme",
                                                      .expected_requests = {8}},
                                           PiecesCase{.name = "OtherErrorFirst",
                                                      .steps = {fail(EBADF)},
                                                      .expected_errnum = EBADF,
                                                      .expected_requests = {8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAllPieces, MoreThanOneCallTakesAreAllWritten) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::vector<std::string_view> pieces(support::kMaxPieces + 3, "ab");
  pieces.front() = "";
  EXPECT_EQ(support::write_all(fileno(file), pieces), 0);
  std::string bytes(64, '\0');
  const ssize_t n = ::pread(fileno(file), bytes.data(), bytes.size(), 0);
  std::fclose(file);
  std::string joined;
  for (std::string_view piece : pieces) joined += piece;
  EXPECT_EQ(bytes.substr(0, n < 0 ? 0 : static_cast<std::size_t>(n)), joined);
}

}  // namespace

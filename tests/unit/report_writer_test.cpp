// The failure report's writes: whole lines, as few writes as it takes, at
// this platform's PIPE_BUF and at macOS's 512 bytes.
#include "abend/report_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using abend::ReportWriter;

// What a pipe keeps whole on macOS; PIPE_BUF is 4096 on Linux.
constexpr std::size_t kMacPipeBuf = 512;

// Each write(2) to a packet pipe reaches the reader as one packet, so the
// packets read back are the writes made. The parameter is the capacity of
// the writer's buffer.
class ReportWriterTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
#ifdef O_DIRECT
    ASSERT_EQ(::pipe2(ends_.data(), O_DIRECT | O_CLOEXEC), 0);
#else
    GTEST_SKIP() << "packet pipes (pipe2 with O_DIRECT) are Linux's";
#endif
  }
  void TearDown() override {
    for (const int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }

  static std::size_t capacity() { return GetParam(); }

  // Writes `lines` as a report and returns what each write brought, read
  // meanwhile: a pipe holds only so many packets.
  std::vector<std::string> writes_of(const std::vector<std::string>& lines) {
    std::vector<std::string> packets;
    std::thread reader([&] {
      std::string packet(std::size_t{2} * PIPE_BUF, '\0');
      for (ssize_t got; (got = ::read(ends_[0], packet.data(), packet.size())) > 0;) {
        packets.emplace_back(packet.data(), static_cast<std::size_t>(got));
      }
    });
    std::vector<char> buffer(capacity());
    ReportWriter report(ends_[1], buffer);
    for (const std::string& line : lines) report.append(line).end_line();
    report.flush();
    ::close(ends_[1]);
    ends_[1] = -1;
    reader.join();
    return packets;
  }

  std::array<int, 2> ends_{-1, -1};
};

TEST_P(ReportWriterTest, ReportThatFitsIsOneWrite) {
  const std::vector<std::string> packets = writes_of({"panic: x\n\n", "#0 f+0x1\n", "#1 main\n"});
  EXPECT_EQ(packets, std::vector<std::string>{"panic: x\n\n#0 f+0x1\n#1 main\n"});
}

TEST_P(ReportWriterTest, LongerReportIsCutOnlyAtLineEnds) {
  std::vector<std::string> lines;
  std::string all;
  for (int i = 0; i < 40; ++i) {
    lines.push_back(std::string(capacity() / 5 + 7, static_cast<char>('a' + i % 26)) + "\n");
    all += lines.back();
  }
  const std::vector<std::string> packets = writes_of(lines);
  const std::size_t lines_per_write = capacity() / lines.front().size();
  EXPECT_EQ(packets.size(), (lines.size() + lines_per_write - 1) / lines_per_write)
      << "more writes than it takes";
  std::string joined;
  for (const std::string& packet : packets) {
    EXPECT_LE(packet.size(), capacity());
    EXPECT_TRUE(packet.ends_with('\n')) << "a write ends inside a line";
    joined += packet;
  }
  EXPECT_EQ(joined, all);
}

TEST_P(ReportWriterTest, LineLongerThanTheBufferArrivesWhole) {
  const std::string huge = std::string(3 * capacity() + 5, 'x') + "\n";
  std::string joined;
  for (const std::string& packet : writes_of({"a\n", huge, "b\n"})) joined += packet;
  EXPECT_EQ(joined, "a\n" + huge + "b\n");
}

// A buffer filled to the brim by one line leaves its line feed for a last
// write of a single byte, which must not be lost.
TEST_P(ReportWriterTest, LastWriteOfOneByteIsMade) {
  const std::vector<std::string> packets = writes_of({std::string(capacity(), 'x') + "\n"});
  EXPECT_EQ(packets, (std::vector<std::string>{std::string(capacity(), 'x'), "\n"}));
}

INSTANTIATE_TEST_SUITE_P(Capacity, ReportWriterTest,
                         ::testing::Values(std::size_t{PIPE_BUF}, kMacPipeBuf),
                         [](const auto& row) { return "Bytes" + std::to_string(row.param); });

// The smallest buffer there is still writes everything, a piece at a time.
TEST(ReportWriter, EmptyBufferWritesEachPieceAsItComes) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ReportWriter report(fileno(out), {});
    report.append("panic: ").append("x\n").end_line();
    report.flush();
  }
  std::rewind(out);
  std::array<char, 64> bytes{};
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  EXPECT_EQ(std::string(bytes.data(), got), "panic: x\n");
}

}  // namespace

// The failure report's writes: whole lines, as few writes as it takes.
#include "abend/report_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace {

using abend::ReportWriter;

// Each write(2) to a packet pipe reaches the reader as one packet, so the
// packets read back are the writes made.
class ReportWriterTest : public ::testing::Test {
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

  // Writes `lines` as a report and returns what each write brought, read
  // meanwhile: a pipe holds only so many packets.
  std::vector<std::string> writes_of(const std::vector<std::string>& lines) {
    std::vector<std::string> packets;
    std::thread reader([&] {
      std::string packet(ReportWriter::kCapacity * 2, '\0');
      for (ssize_t got; (got = ::read(ends_[0], packet.data(), packet.size())) > 0;) {
        packets.emplace_back(packet.data(), static_cast<std::size_t>(got));
      }
    });
    {
      ReportWriter report(ends_[1]);
      for (const std::string& line : lines) report.append(line).end_line();
    }
    ::close(ends_[1]);
    ends_[1] = -1;
    reader.join();
    return packets;
  }

  std::array<int, 2> ends_{-1, -1};
};

TEST_F(ReportWriterTest, ReportThatFitsIsOneWrite) {
  const std::vector<std::string> packets = writes_of({"panic: x\n\n", "#0 f+0x1\n", "#1 main\n"});
  EXPECT_EQ(packets, std::vector<std::string>{"panic: x\n\n#0 f+0x1\n#1 main\n"});
}

TEST_F(ReportWriterTest, LongerReportIsCutOnlyAtLineEnds) {
  std::vector<std::string> lines;
  std::string all;
  for (int i = 0; i < 40; ++i) {
    lines.push_back(std::string(300, static_cast<char>('a' + i % 26)) + "\n");
    all += lines.back();
  }
  const std::vector<std::string> packets = writes_of(lines);
  const std::size_t lines_per_write = ReportWriter::kCapacity / lines.front().size();
  EXPECT_EQ(packets.size(), (lines.size() + lines_per_write - 1) / lines_per_write)
      << "more writes than it takes";
  std::string joined;
  for (const std::string& packet : packets) {
    EXPECT_LE(packet.size(), ReportWriter::kCapacity);
    EXPECT_TRUE(packet.ends_with('\n')) << "a write ends inside a line";
    joined += packet;
  }
  EXPECT_EQ(joined, all);
}

TEST_F(ReportWriterTest, LineLongerThanTheBufferArrivesWhole) {
  const std::string huge = std::string(3 * ReportWriter::kCapacity + 5, 'x') + "\n";
  std::string joined;
  for (const std::string& packet : writes_of({"a\n", huge, "b\n"})) joined += packet;
  EXPECT_EQ(joined, "a\n" + huge + "b\n");
}

}  // namespace

//===- abend/report_writer.h - The failure report in whole-line writes ----===//
//
// Processes started side by side (make -j, xargs -P, CI runners) often share
// one pipe for standard error. A pipe keeps a write of up to PIPE_BUF bytes
// whole, so the report is gathered and written in as few writes as it
// takes: one when it fits in PIPE_BUF bytes, otherwise writes that each end
// at a line end, unless a single line is longer than PIPE_BUF.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace abend {

// The buffer is static: it costs no stack on a path that may be short of it,
// no heap, and nothing at start-up. So there is one writer at a time, as
// there is one failure report.
class ReportWriter {
 public:
  static constexpr std::size_t kCapacity = PIPE_BUF;

  explicit ReportWriter(int fd) : fd_(fd) {}
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter() { flush(); }

  ReportWriter& append(std::string_view text);
  // What was appended since the last end_line is kept in one write with it.
  void end_line() { line_start_ = size_; }
  // Write errors are ignored: there is nowhere left to report them.
  void flush();

 private:
  void write_out(std::size_t size);

  int fd_;
  std::size_t size_ = 0;
  std::size_t line_start_ = 0;  // where the line not yet ended begins
};

}  // namespace abend

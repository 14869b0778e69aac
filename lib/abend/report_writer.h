//===- abend/report_writer.h - The failure report in whole-line writes ----===//
//
// Processes started side by side (make -j, xargs -P, CI runners) often share
// one pipe for standard error. A pipe keeps a write of up to PIPE_BUF bytes
// whole, so the report is gathered and written in as few writes as it
// takes: one when it fits in the buffer, otherwise writes that each end at
// a line end, unless a single line is longer than the buffer.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <string_view>

namespace abend {

// Room for one write that a pipe keeps whole.
using ReportBuffer = char[PIPE_BUF];

class ReportWriter {
 public:
  // Gathers in `buffer`, which the caller owns (the failure path keeps a
  // static one, off a stack that may be short) and which must outlive the
  // writer; its size is the most a write carries.
  ReportWriter(int fd, std::span<char> buffer) : fd_(fd), buffer_(buffer) {}
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  // A backstop: whoever writes a report flushes it when done.
  ~ReportWriter() { flush(); }

  ReportWriter& append(std::string_view text);
  // Marks the end of a line: a write never ends between here and the
  // previous end_line, unless that line alone overfills the buffer.
  void end_line() { line_start_ = size_; }
  // Writes out what is gathered. Write errors are ignored: there is nowhere
  // left to report them.
  void flush();

 private:
  void write_out(std::size_t size);
  void write_out_directly(std::string_view bytes) const;

  int fd_;
  std::span<char> buffer_;
  std::size_t size_ = 0;
  std::size_t line_start_ = 0;  // where the line not yet ended begins
};

}  // namespace abend

//===- abend/panic.cpp - Abnormal termination with a failure report -------===//
#include "abend/panic.h"

#include <unistd.h>

#include "abend/report_writer.h"
#include "abend/trace.h"

namespace abend {
namespace {

// Static, laid out at build time: the failure path may be short of stack,
// and neither may cost anything at start.
constinit ReportBuffer g_report{};
constinit Trace g_trace;

// A report no longer than PIPE_BUF reaches a pipe in one piece, whoever else
// writes to it; a larger buffer would let runs that share the pipe cut into
// each other's reports. PIPE_BUF is 512 bytes on macOS and 4096 on Linux:
// checked wherever the code is compiled, the cross build for macOS included.
static_assert(sizeof(g_report) == PIPE_BUF, "the report buffer must be one pipe write");

}  // namespace

void panic(const Message& message) {
  ReportWriter report(STDERR_FILENO, g_report);
  report.append("panic: ");
  for (const std::string_view piece : message.pieces()) report.append(piece);
  report.append("\n\n").end_line();
  capture_trace(g_trace);
  write_trace(report, g_trace);
  report.flush();
  ::_exit(kPanicExitStatus);
}

}  // namespace abend

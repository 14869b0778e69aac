//===- abend/panic.cpp - Abnormal termination with a failure report -------===//
#include "abend/panic.h"

#include <unistd.h>

#include "abend/report_writer.h"
#include "abend/trace.h"

namespace abend {
namespace {

// Static, like the report's buffer: the failure path may be short of stack.
constinit Trace g_trace;

}  // namespace

void panic(const Message& message) {
  {
    ReportWriter report(STDERR_FILENO);
    report.append("panic: ");
    for (const std::string_view piece : message.pieces()) report.append(piece);
    report.append("\n\n").end_line();
    capture_trace(g_trace);
    write_trace(report, g_trace);
  }
  ::_exit(kPanicExitStatus);
}

}  // namespace abend

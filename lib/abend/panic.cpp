//===- abend/panic.cpp - Abnormal termination with a failure report -------===//
#include "abend/panic.h"

#include <unistd.h>

#include "abend/report_writer.h"
#include "abend/trace.h"

namespace abend {

void panic(std::string_view message) { panic(std::span<const std::string_view>(&message, 1)); }

void panic(std::span<const std::string_view> message) {
  {
    ReportWriter report(STDERR_FILENO);
    report.append("panic: ");
    for (const std::string_view piece : message) report.append(piece);
    report.append("\n\n").end_line();
    write_trace(report, capture_trace());
  }
  ::_exit(kPanicExitStatus);
}

}  // namespace abend

//===- abend/panic.cpp - Abnormal termination with a failure report -------===//
#include "abend/panic.h"

#include <unistd.h>

#include "abend/trace.h"
#include "support/bounded_string.h"
#include "support/write_all.h"

namespace abend {

void panic(std::string_view message) {
  support::BoundedString<8192> report;
  report.append("panic: ").append(message).end_with("\n\n");
  (void)support::write_all(STDERR_FILENO, report.view());
  write_trace(STDERR_FILENO, capture_trace());
  ::_exit(kPanicExitStatus);
}

}  // namespace abend

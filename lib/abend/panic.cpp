//===- abend/panic.cpp - Abnormal termination with a failure report -------===//
#include "abend/panic.h"

#include <unistd.h>

#include "abend/trace.h"
#include "support/write_all.h"

namespace abend {

void panic(std::string_view message) {
  // Written from the caller's bytes, with no copy: the failure path must not
  // need much more stack than the run that led to it.
  const std::string_view report[] = {"panic: ", message, "\n\n"};
  (void)support::write_all(STDERR_FILENO, report);
  write_trace(STDERR_FILENO, capture_trace());
  ::_exit(kPanicExitStatus);
}

}  // namespace abend

//===- support/write_signals.cpp - Write failures as errors, not signals --===//
#include "support/write_signals.h"

#include <signal.h>

#include <cerrno>
#include <initializer_list>

namespace support {

int ignore_write_signals() {
  // No handler ever runs, so the mask a handler would run under is moot: it
  // is left value-initialised rather than built with sigemptyset, one more
  // C library symbol to bind, whose cost at start support/write_all.h
  // gives with the address rule.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Each is set whatever became of the other.
  int first_errnum = 0;
  for (const int signal_number : {SIGXFSZ, SIGPIPE}) {
    if (::sigaction(signal_number, &ignore, nullptr) != 0 && first_errnum == 0) {
      first_errnum = errno;
    }
  }
  return first_errnum;
}

}  // namespace support

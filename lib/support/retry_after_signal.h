//===- support/retry_after_signal.h - Retry a call EINTR cut short --------===//
#pragma once

#include <cerrno>

namespace support {

// Makes `call()` until it returns anything but `failure` with errno EINTR,
// and returns that: a signal that interrupted a system call is no reason
// to fail. The call is a lambda around the system call, which then stays a
// direct call (the address rule: see support/write_all.h). Not for
// close(2), which must never be made twice.
template <typename Failure, typename Call>
auto retry_after_signal(const Failure& failure, const Call& call) {
  for (;;) {
    const auto result = call();
    if (result != failure || errno != EINTR) return result;
  }
}

}  // namespace support

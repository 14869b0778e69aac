//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace support {
namespace {

// A non-blocking descriptor that is full (a pipe another process set
// O_NONBLOCK on) is waited for rather than given up on: dropping part of
// the output would be silent. poll blocks until there is room; where poll
// itself fails (with no descriptor left under RLIMIT_NOFILE, say) a short
// sleep stands in for it, so the wait neither ends nor spins. Returns 0
// when the write may be tried again.
int wait_until_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? EBADF : 0;
    if (ready == 0 || errno == EINTR) continue;
    constexpr timespec kPause{0, 2'000'000};  // 2 ms
    (void)::nanosleep(&kPause, nullptr);
    return 0;
  }
}

}  // namespace

int write_all(int fd, std::string_view bytes, WriteFunction write) {
  while (!bytes.empty()) {
    // After a signal or a wait, the same write is made again: splitting it
    // would let another writer's output in between.
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int errnum = wait_until_writable(fd); errnum != 0) return errnum;
        continue;
      }
      return errno != 0 ? errno : EIO;  // never let a failure read as success
    }
    if (written == 0) return ENOSPC;
    // More than was asked for is no count to trust: the buffer would be overrun.
    if (static_cast<std::size_t>(written) > bytes.size()) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace support

//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <ctime>

namespace support {
namespace {

void pause_briefly() {
  constexpr timespec kPause{0, 2'000'000};  // 2 ms
  (void)::nanosleep(&kPause, nullptr);
}

// A non-blocking descriptor that is full (a pipe another process set
// O_NONBLOCK on) is waited for rather than given up on: dropping part of the
// output would be silent. poll blocks until there is room. Where poll cannot
// be trusted, a short sleep stands in for it, so that no wait spins: when
// poll itself fails (with no descriptor left under RLIMIT_NOFILE, say), and
// when it said the descriptor was ready and the write still found it full
// (a regular file, or a FUSE or network file without a poll operation,
// always polls ready). `poll_said_ready` carries that from one wait to the
// next. Returns 0 when the write may be tried again, or the error number.
int wait_for_room(int fd, bool& poll_said_ready) {
  // Asked here, never on the path every run takes. Without O_NONBLOCK,
  // EAGAIN is the file system's answer, not a full buffer: waiting would
  // never end.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) == 0) return EAGAIN;
  if (poll_said_ready) {
    pause_briefly();
    return 0;
  }
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) {
      if ((entry.revents & POLLNVAL) != 0) return EBADF;
      poll_said_ready = true;
      return 0;
    }
    if (ready == 0 || errno == EINTR) continue;
    pause_briefly();
    return 0;
  }
}

}  // namespace

int write_all(int fd, std::string_view bytes, WriteFunction write_function) {
  bool poll_said_ready = false;
  while (!bytes.empty()) {
    // After a signal or a wait, the same write is made again: splitting it
    // would let another writer's output in between.
    const ssize_t written = write_function(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int errnum = wait_for_room(fd, poll_said_ready); errnum != 0) return errnum;
        continue;
      }
      return errno != 0 ? errno : EIO;  // never let a failure read as success
    }
    poll_said_ready = false;
    if (written == 0) return ENOSPC;
    // More than was asked for is no count to trust: the buffer would be overrun.
    if (static_cast<std::size_t>(written) > bytes.size()) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace support

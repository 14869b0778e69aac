//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <ctime>

#include "support/retry_after_signal.h"

namespace support {
namespace {

void pause_briefly() {
  constexpr timespec kPause{0, 2'000'000};  // 2 ms
  (void)::nanosleep(&kPause, nullptr);
}

// A descriptor that is full (a pipe whose reader is slow) is waited for
// rather than given up on: dropping part of the output would be silent.
// poll blocks until there is room. It is asked whatever O_NONBLOCK says now:
// a shell or build tool that shares the pipe may set and clear the flag at
// any time, so a write that ran non-blocking may find the flag cleared by
// the time it is asked.
//
// Where poll cannot help, `nothing_to_wait_for` carries that to the next
// wait: when it said the descriptor was ready and the write still found no
// room (a regular file, or a FUSE or network file without a poll operation,
// always polls ready), or when poll itself failed (with no descriptor left
// under RLIMIT_NOFILE, say). Then a non-blocking descriptor is waited for
// with short sleeps, so that no wait spins; a blocking one has failed:
// EAGAIN twice in a row without O_NONBLOCK is the file system's answer, not
// a full buffer, and waiting would never end. Returns 0 when the write may
// be tried again, or the error number.
int wait_for_room(int fd, bool& nothing_to_wait_for) {
  if (nothing_to_wait_for) {
    // Asked here, never on the path every run takes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if ((flags & O_NONBLOCK) == 0) return EAGAIN;
    pause_briefly();
    return 0;
  }
  pollfd entry{fd, POLLOUT, 0};
  const int ready = retry_after_signal(-1, [&] { return ::poll(&entry, 1, -1); });
  if (ready > 0 && (entry.revents & POLLNVAL) != 0) return EBADF;
  nothing_to_wait_for = true;
  if (ready <= 0) pause_briefly();  // poll failed: a sleep stands in for it
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes, WriteFunction write_function) {
  bool nothing_to_wait_for = false;
  while (!bytes.empty()) {
    // After a signal or a wait, the same write is made again: splitting it
    // would let another writer's output in between.
    const ssize_t written = retry_after_signal(
        ssize_t{-1}, [&] { return write_function(fd, bytes.data(), bytes.size()); });
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int errnum = wait_for_room(fd, nothing_to_wait_for); errnum != 0) return errnum;
        continue;
      }
      return errno != 0 ? errno : EIO;  // never let a failure read as success
    }
    nothing_to_wait_for = false;
    if (written == 0) return ENOSPC;
    // More than was asked for is no count to trust: the buffer would be overrun.
    if (static_cast<std::size_t>(written) > bytes.size()) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace support

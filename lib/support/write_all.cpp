//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "support/retry_after_signal.h"

namespace support {
namespace {

void pause_briefly() {
  constexpr timespec kPause{0, 2'000'000};  // 2 ms
  (void)::nanosleep(&kPause, nullptr);
}

// The longest a poll waits before the write is made again. Linux's poll
// reports nothing when a full stream socket is shut down for writing, by
// its own end or by its peer's end for reading, where a write fails with
// EPIPE at once: only a write can tell.
constexpr int kLongestPollMs = 100;

// A pipe, FIFO, socket or terminal answers EAGAIN only to a write made with
// O_NONBLOCK: POSIX lets no other EAGAIN out of them. Whatever the flag
// reads now, such a write ran non-blocking and waiting is right. All of
// them but a terminal refuse to seek; isatty names the terminal (macOS lets
// a terminal seek). Neither call costs the start a symbol version of its
// own, as fstat would.
bool refuses_only_when_nonblocking(int fd) {
  return (::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) || ::isatty(fd) != 0;
}

// What the waits of one write have learnt; a write that makes progress
// starts afresh.
//
// Another holder of the descriptor (a shell, Node or a build tool that
// shares its standard error) may set and clear O_NONBLOCK at any time, so a
// write that ran non-blocking may find the flag cleared just after. The
// flag is read only once a write found no room, never on the path every
// run takes. When it reads clear, the same write is made once more at
// once: made blocking, it waits in the kernel. When it reads set, the
// descriptor is waited for: with poll, or with short sleeps where poll
// cannot help, because it failed (no descriptor left under RLIMIT_NOFILE),
// said the descriptor was ready and the write still found no room (another
// writer took the room, or a regular file, or a FUSE or network file
// without a poll operation, which always polls ready), or said POLLNVAL of
// a descriptor that is open: macOS's poll does not support devices and
// answers so for every terminal reached through /dev/tty, full or not.
//
// EAGAIN is taken as the file system's own answer, which no wait would
// end, only from a write made while the flag read clear before and after
// it, to a file that may give it (a regular file or a device, not a pipe,
// socket or terminal): then it is the error.
class RoomWait {
 public:
  explicit RoomWait(PollFunction poll_function) : poll_(poll_function) {}

  // After a write found no room: returns 0 when the same write is to be
  // made again, or the error number to fail with.
  int after_no_room(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if ((flags & O_NONBLOCK) == 0) {
      if (!flag_clear_before_) {
        flag_clear_before_ = true;  // read just before the write once more
        return 0;
      }
      if (!refuses_only_when_nonblocking(fd)) return EAGAIN;
      // Flipped both ways around the write: wait a little, so that no
      // run of such writes spins.
      pause_briefly();
    } else if (poll_cannot_help_) {
      pause_briefly();
    } else if (const int errnum = wait_with_poll(fd); errnum != 0) {
      return errnum;
    }
    return read_flag_before_the_write(fd);
  }

 private:
  int wait_with_poll(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    const int ready = retry_after_signal(-1, [&] { return poll_(&entry, 1, kLongestPollMs); });
    if (ready == 0) return 0;  // no answer yet: the write asks again
    // POLLNVAL is poll's own word, not the descriptor's: fcntl tells
    // whether it really is not open.
    if (ready > 0 && (entry.revents & POLLNVAL) != 0 && ::fcntl(fd, F_GETFL) < 0) return errno;
    poll_cannot_help_ = true;
    if (ready < 0) pause_briefly();  // poll failed: a sleep stands in for it
    return 0;
  }

  int read_flag_before_the_write(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    flag_clear_before_ = (flags & O_NONBLOCK) == 0;
    return 0;
  }

  PollFunction poll_;
  bool flag_clear_before_ = false;  // as read just before the last write
  bool poll_cannot_help_ = false;
};

}  // namespace

int system_poll(pollfd* entries, nfds_t count, int timeout_ms) {
  return ::poll(entries, count, timeout_ms);
}

int write_all(int fd, std::string_view bytes, WriteFunction write_function,
              PollFunction poll_function) {
  RoomWait wait(poll_function);
  while (!bytes.empty()) {
    // After a signal or a wait, the same write is made again: splitting it
    // would let another writer's output in between.
    const ssize_t written = retry_after_signal(
        ssize_t{-1}, [&] { return write_function(fd, bytes.data(), bytes.size()); });
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const int errnum = wait.after_no_room(fd); errnum != 0) return errnum;
        continue;
      }
      return errno != 0 ? errno : EIO;  // never let a failure read as success
    }
    wait = RoomWait(poll_function);
    if (written == 0) return ENOSPC;
    // More than was asked for is no count to trust: the buffer would be overrun.
    if (static_cast<std::size_t>(written) > bytes.size()) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace support

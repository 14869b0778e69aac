//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace support {
namespace {

// A non-blocking descriptor that is full (a pipe another process set
// O_NONBLOCK on) is waited for rather than given up on: dropping part of
// the output would be silent. Returns 0 when it may be written again.
int wait_until_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? EBADF : 0;
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return errno;
  }
}

}  // namespace

ssize_t system_write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}

int write_all(int fd, std::string_view bytes, WriteFunction write) {
  while (!bytes.empty()) {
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

int write_all(int fd, std::span<const std::string_view> pieces) {
  std::array<iovec, kMaxPieces> vector{};
  const std::size_t count = std::min(pieces.size(), kMaxPieces);
  for (std::size_t i = 0; i < count; ++i) {
    // writev only reads through iov_base.
    vector[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};  // NOLINT
  }
  ssize_t written;
  do {
    written = ::writev(fd, vector.data(), static_cast<int>(count));
  } while (written < 0 && errno == EINTR);

  // What the one call did not write (pieces past kMaxPieces included), or
  // why it failed, write_all finds out.
  auto done = static_cast<std::size_t>(written > 0 ? written : 0);
  for (std::string_view piece : pieces) {
    const std::size_t skipped = std::min(done, piece.size());
    done -= skipped;
    piece.remove_prefix(skipped);
    if (const int errnum = write_all(fd, piece); errnum != 0) return errnum;
  }
  return 0;
}

}  // namespace support

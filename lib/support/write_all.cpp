//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <poll.h>

#include <algorithm>
#include <array>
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

// What every write loop does with a result: < 0 when the call is to be
// made again as it was, 0 to go on after `written` bytes, or the error.
int judge(ssize_t written, std::size_t asked, int fd) {
  if (written < 0) {
    const int errnum = errno;
    if (errnum == EINTR) return -1;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) {
      const int wait_errnum = wait_until_writable(fd);
      return wait_errnum != 0 ? wait_errnum : -1;
    }
    return errnum != 0 ? errnum : EIO;  // never let a failure read as success
  }
  if (written == 0 && asked > 0) return ENOSPC;
  // More than was asked for is no count to trust: the buffer would be overrun.
  if (static_cast<std::size_t>(written) > asked) return EIO;
  return 0;
}

}  // namespace

ssize_t system_write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}

ssize_t system_writev(int fd, const iovec* vector, int count) {
  return ::writev(fd, vector, count);
}

int write_all(int fd, std::string_view bytes, WriteFunction write) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    const int verdict = judge(written, bytes.size(), fd);
    if (verdict > 0) return verdict;
    if (verdict == 0) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int write_all(int fd, std::span<const std::string_view> pieces, WritevFunction writev) {
  std::size_t next = 0;         // the first piece not yet written whole
  std::size_t next_offset = 0;  // how much of it is
  for (;;) {
    while (next < pieces.size() && next_offset == pieces[next].size()) {
      ++next;
      next_offset = 0;
    }
    if (next == pieces.size()) return 0;
    std::array<iovec, kMaxPieces> vector{};
    std::size_t count = 0;
    std::size_t asked = 0;
    for (std::size_t i = next; i < pieces.size() && count < kMaxPieces; ++i) {
      const std::size_t skip = i == next ? next_offset : 0;
      // writev only reads through iov_base.
      vector[count++] = {const_cast<char*>(pieces[i].data()) + skip,  // NOLINT
                         pieces[i].size() - skip};
      asked += pieces[i].size() - skip;
    }
    const ssize_t written = writev(fd, vector.data(), static_cast<int>(count));
    const int verdict = judge(written, asked, fd);
    if (verdict > 0) return verdict;
    if (verdict < 0) continue;
    // Step past what went out: whole pieces, then part of the next one.
    auto done = static_cast<std::size_t>(written) + next_offset;
    while (next < pieces.size() && done >= pieces[next].size()) {
      done -= pieces[next].size();
      ++next;
    }
    next_offset = done;
  }
}

}  // namespace support

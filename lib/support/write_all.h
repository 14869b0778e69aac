//===- support/write_all.h - Write a whole buffer to a descriptor ---------===//
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace support {

// The system calls the copy depends on; tests substitute their own.
using WriteFunction = ssize_t (*)(int fd, const void* buffer, std::size_t count);
using PollFunction = int (*)(pollfd* entries, nfds_t count, int timeout_ms);

// poll(2) itself. The default below names this rather than ::poll, whose
// address, once taken, the dynamic loader would bind at every start. Hidden
// from the executable's exported table, which the loader searches for every
// symbol bound at start: one entry more there cost each start 276
// instructions, and no trace needs this frame's name.
[[gnu::visibility("hidden")]] int system_poll(pollfd* entries, nfds_t count, int timeout_ms);

// Writes every byte of `bytes`, retrying after EINTR, continuing after short
// writes and waiting while the descriptor is full, whoever sets or clears
// its O_NONBLOCK meanwhile. Returns 0 on success, otherwise the error
// number. EAGAIN from a write made while O_NONBLOCK read clear before and
// after it, to a regular file or a device (never a pipe, socket or
// terminal, which give it only to a non-blocking write), is a failure like
// any other: nothing would ever end the wait. A wait never outlasts what a
// blocking write would meet: a stream socket shut down while it waits fails
// the next write with EPIPE.
// A write that reports no progress is taken as a full device (ENOSPC) rather
// than retried forever; one that reports more than it was given, as an I/O
// error (EIO). A descriptor that polls POLLNVAL while it is open (macOS's
// poll says so of every device) is waited for as where poll cannot help;
// only one that really is not open fails, with EBADF.
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write_function = ::write,
                            PollFunction poll_function = system_poll);

}  // namespace support

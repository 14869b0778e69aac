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

// Never take a C library function's address: call it by name, or through
// a lambda or a function of ours that does. An address taken is a symbol
// the dynamic loader binds at every start, an entry more in the tables it
// searches then; a call is bound only when made. The start's cost is
// guarded by perf.startup_cost (tests/perf): at most 1.05 times the
// instructions of bench/reference's start, a margin of a few hundred
// instructions (bench/README.md has the figures); one exported symbol
// more cost 276. The other places that keep this rule point here.
//
// poll(2) itself, which the default below names rather than ::poll. Hidden
// from the executable's exported table, since no trace needs this frame's
// name.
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

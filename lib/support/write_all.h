//===- support/write_all.h - Write a whole buffer to a descriptor ---------===//
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace support {

// The system call the copy depends on; tests substitute their own.
using WriteFunction = ssize_t (*)(int fd, const void* buffer, std::size_t count);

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
// error (EIO).
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write_function = ::write);

}  // namespace support

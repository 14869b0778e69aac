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
// writes and waiting while the descriptor is full. Returns 0 on success,
// otherwise the error number. EAGAIN that repeats on a descriptor without
// O_NONBLOCK, although poll said it was ready, is a failure like any
// other: nothing would ever end the wait.
// A write that reports no progress is taken as a full device (ENOSPC) rather
// than retried forever; one that reports more than it was given, as an I/O
// error (EIO).
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write_function = ::write);

}  // namespace support

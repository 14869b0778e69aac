//===- support/write_all.h - Write a whole buffer to a descriptor ---------===//
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace support {

// The system calls the copy depends on; tests substitute their own.
using WriteFunction = ssize_t (*)(int fd, const void* buffer, std::size_t count);
using WritevFunction = ssize_t (*)(int fd, const iovec* vector, int count);

// write(2) and writev(2). Functions of our own rather than the addresses of
// ::write and ::writev, which would cost a symbol lookup at every start.
ssize_t system_write(int fd, const void* buffer, std::size_t count);
ssize_t system_writev(int fd, const iovec* vector, int count);

// Writes every byte of `bytes`, retrying after EINTR, continuing after short
// writes and waiting while a non-blocking descriptor is full. Returns 0 on
// success, otherwise the error number. A write that reports no progress is
// taken as a full device (ENOSPC) rather than retried forever; one that
// reports more than it was given, as an I/O error (EIO).
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write = system_write);

// The same for pieces, written as if joined but without a buffer to join
// them in: each call is one writev(2) of up to kMaxPieces pieces, so that
// what is small enough to go in one write does. After a wait for a full
// descriptor the same call is made again; only a partial write splits.
inline constexpr std::size_t kMaxPieces = 8;
[[nodiscard]] int write_all(int fd, std::span<const std::string_view> pieces,
                            WritevFunction writev = system_writev);

}  // namespace support

//===- support/write_all.h - Write a whole buffer to a descriptor ---------===//
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace support {

// The one system call the copy depends on; tests substitute their own.
using WriteFunction = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// write(2). A function of our own rather than the address of ::write, which
// would cost a symbol lookup at every start.
ssize_t system_write(int fd, const void* buffer, std::size_t count);

// Writes every byte of `bytes`, retrying after EINTR, continuing after short
// writes and waiting (poll(2)) while a non-blocking descriptor is full.
// Returns 0 on success, otherwise the error number. A write that reports no
// progress is taken as a full device (ENOSPC) rather than retried forever;
// one that reports more than it was given, as an I/O error (EIO).
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write = system_write);

// Writes the pieces one after another, as write_all would write them joined,
// but without a buffer to join them in: one writev(2) of the first kMaxPieces,
// so that a line made of pieces arrives in one write wherever a whole line
// can; whatever that call leaves undone is finished by write_all.
inline constexpr std::size_t kMaxPieces = 8;
[[nodiscard]] int write_all(int fd, std::span<const std::string_view> pieces);

}  // namespace support

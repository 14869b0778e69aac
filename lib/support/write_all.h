//===- support/write_all.h - Write a whole buffer to a descriptor ---------===//
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace support {

// The one system call the copy depends on; tests substitute their own.
using WriteFunction = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// write(2). A function of our own rather than the address of ::write, which
// would cost a symbol lookup at every start.
ssize_t system_write(int fd, const void* buffer, std::size_t count);

// Writes every byte of `bytes`, retrying after EINTR and continuing after short
// writes. Returns 0 on success, otherwise the error number. A write that
// reports no progress is taken as a full device (ENOSPC) rather than retried
// forever.
[[nodiscard]] int write_all(int fd, std::string_view bytes, WriteFunction write = system_write);

}  // namespace support

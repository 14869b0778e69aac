//===- support/write_all.cpp - Write a whole buffer to a descriptor -------===//
#include "support/write_all.h"

#include <cerrno>

namespace support {

ssize_t system_write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}

int write_all(int fd, std::string_view bytes, WriteFunction write) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;  // never let a failure read as success
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace support

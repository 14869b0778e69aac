//===- support/file_descriptor.cpp - An owned POSIX file descriptor -------===//
#include "support/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/retry_after_signal.h"

namespace support {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  if (::close(release()) == 0) return 0;
  const int errnum = errno;
  return errnum == EINTR || errnum == EINPROGRESS ? 0 : errnum;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) (void)::close(release());
}

OpenResult open_file(const char* path, int flags, mode_t mode) {
  const int fd =
      retry_after_signal(-1, [&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd < 0) return {FileDescriptor(), errno};
  return {FileDescriptor(fd), 0};
}

}  // namespace support

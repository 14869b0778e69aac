//===- support/file_descriptor.h - An owned POSIX file descriptor ---------===//
//
// Closing is tied to scope so that every return path releases the descriptor.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

namespace support {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now. The result of close(2) is disregarded: the descriptor is gone
  // whatever it says, and retrying could close a descriptor reused by now.
  void reset();

 private:
  int fd_ = -1;
};

struct OpenResult {
  FileDescriptor fd;
  int errnum = 0;  // 0 when fd is valid
};

// open(2), always with close-on-exec so no child process inherits the file,
// and retried when a signal interrupts it.
[[nodiscard]] OpenResult open_file(const char* path, int flags, mode_t mode);

}  // namespace support

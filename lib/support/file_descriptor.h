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
  // Closes now and says how it went: 0, or the error close(2) reported. A
  // file system that stores writes late (NFS, a disk quota) may report only
  // here that they were lost. EINTR and EINPROGRESS are no failure: the
  // descriptor is gone then too and the data was handed over. Never retried,
  // which could close a descriptor reused by now.
  [[nodiscard]] int close();
  // Closes now, disregarding what close(2) says: for paths that have
  // already failed, and for the destructor.
  void reset();

 private:
  int fd_ = -1;
};

struct OpenResult {
  FileDescriptor fd;
  int errnum = 0;  // 0 when fd is valid
};

// open(2), always with close-on-exec so no child process inherits the file
// and with O_NOCTTY so that a terminal opened by a session leader without
// one (a service, a run under setsid) never becomes its controlling
// terminal, whose hang-up would then signal it; retried when a signal
// interrupts it.
[[nodiscard]] OpenResult open_file(const char* path, int flags, mode_t mode);

}  // namespace support

//===- pipeline/pipeline.cpp - A text pipeline from a source to a file ----===//
#include "pipeline/pipeline.h"

#include "support/file_descriptor.h"

namespace pipeline {

WriteResult Pipeline::write_to_file(const char* path, OpenMode mode,
                                    support::WriteFunction write) const {
  constexpr mode_t kNewFileBits = 0666;  // narrowed by the process's umask
  support::OpenResult file = support::open_file(path, mode.flags, kNewFileBits);
  if (!file.fd.valid()) return {0, Error(Operation::open, path, file.errnum)};

  StringSource source(text_);
  std::int64_t copied = 0;
  for (std::string_view chunk = source.read(); !chunk.empty(); chunk = source.read()) {
    if (const int errnum = support::write_all(file.fd.get(), chunk, write); errnum != 0) {
      return {0, Error(Operation::write, path, errnum)};
    }
    copied += static_cast<std::int64_t>(chunk.size());
  }
  // Where writes are stored late, close is the last word on whether they
  // were: a failure there is a failed write.
  if (const int errnum = file.fd.close(); errnum != 0) {
    return {0, Error(Operation::write, path, errnum)};
  }
  return {copied, Error()};
}

}  // namespace pipeline

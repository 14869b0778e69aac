//===- pipeline/pipeline.h - A text pipeline from a source to a file ------===//
#pragma once

#include <cstdint>
#include <string_view>

#include "pipeline/error.h"
#include "pipeline/string_source.h"
#include "support/write_all.h"

namespace pipeline {

// open(2) flags for the file the pipeline writes. open_file adds
// close-on-exec (O_CLOEXEC) and O_NOCTTY whatever the flags say.
struct OpenMode {
  int flags;
};

struct WriteResult {
  std::int64_t bytes_written = 0;
  Error error;
};

class Pipeline {
 public:
  [[nodiscard]] static Pipeline from_string(std::string_view text) { return Pipeline(text); }

  // Opens `path` with `mode` and permission bits 0666 (less the umask),
  // copies the whole source into it and closes it on every path. Returns the
  // bytes copied, or 0 and the "open" or "write" error; a close that fails
  // after a good copy is a "write" error, since the bytes may not be stored.
  // A failed open reads nothing from the source and leaves the file system
  // as it was. The error refers to `path`, which must outlive it.
  //
  // Every call writes the whole content: each reads a source of its own
  // from the start of the string. So a second write, to another file or
  // the same one after a failure (a full device, say), never reports
  // success over a file that lacks the content.
  [[nodiscard]] WriteResult write_to_file(const char* path, OpenMode mode,
                                          support::WriteFunction write = ::write) const;

 private:
  explicit Pipeline(std::string_view text) : text_(text) {}

  std::string_view text_;  // the caller's: it must outlive the pipeline
};

}  // namespace pipeline

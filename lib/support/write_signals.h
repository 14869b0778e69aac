//===- support/write_signals.h - Write failures as errors, not signals ----===//
//
// Two write failures are signalled as well as returned: writing past the
// file-size limit raises SIGXFSZ, and writing to a pipe nobody reads raises
// SIGPIPE. Both kill by default, before the writer can report anything or
// choose its exit status. Ignored, they leave write(2) to fail with EFBIG or
// EPIPE, which the caller handles like any other error.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace support {

// Ignores SIGXFSZ and SIGPIPE for the whole process. Process set-up, for an
// entry to call before its first write; a library never changes this behind
// its caller's back. Each signal is tried; returns 0, or the first error.
[[nodiscard]] int ignore_write_signals();

}  // namespace support

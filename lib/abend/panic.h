//===- abend/panic.h - Abnormal termination with a failure report ---------===//
#pragma once

#include <span>
#include <string_view>

namespace abend {

inline constexpr int kPanicExitStatus = 2;

// Ends the process: writes "panic: " and the message as one line to standard
// error, then an empty line, then a trace of the running code, and exits
// with status 2. The report goes out in one write where it fits in PIPE_BUF
// bytes. Exit handlers and static destructors do not run: the process is in
// a state its code did not plan for. Standard output is not touched.
[[noreturn]] void panic(std::string_view message);
// The message given as pieces to be joined, so that the caller needs no
// buffer for it.
[[noreturn]] void panic(std::span<const std::string_view> message);

}  // namespace abend

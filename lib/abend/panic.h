//===- abend/panic.h - Abnormal termination with a failure report ---------===//
#pragma once

#include <string_view>

namespace abend {

inline constexpr int kPanicExitStatus = 2;

// Ends the process: writes "panic: " and `message` as one line to standard
// error, then an empty line, then a trace of the running code, and exits
// with status 2. Exit handlers and static destructors do not run: the
// process is in a state its code did not plan for. Standard output is not
// touched.
[[noreturn]] void panic(std::string_view message);

}  // namespace abend

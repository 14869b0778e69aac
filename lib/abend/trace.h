//===- abend/trace.h - The call stack of the running code, as text --------===//
//
// Capturing walks the unwind tables already in memory, and naming asks the
// dynamic loader about mappings it already has, so a trace can be taken when
// the file system is failing: nothing is opened or read from disk.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/bounded_string.h"

namespace abend {

struct Frame {
  std::uintptr_t address = 0;
  // A return address points just past the call; it is looked up one byte
  // earlier so a call at the end of a function is named after that function.
  bool is_return_address = true;
};

class Trace {
 public:
  static constexpr std::size_t kMaxFrames = 64;

  [[nodiscard]] std::span<const Frame> frames() const { return {frames_.data(), size_}; }
  // Frames past kMaxFrames are counted, not kept.
  [[nodiscard]] std::size_t omitted() const { return omitted_; }
  void add(Frame frame);

 private:
  std::array<Frame, kMaxFrames> frames_{};
  std::size_t size_ = 0;
  std::size_t omitted_ = 0;
};

// The stack from the caller of capture_trace outwards, innermost first.
[[nodiscard]] Trace capture_trace();

// What is known of the code at an address; empty fields are unknown.
struct Location {
  std::string_view module;         // file name of the executable or library
  std::uintptr_t module_base = 0;  // where it is loaded
  std::string_view function;       // demangled name
  std::uintptr_t function_start = 0;
};

using FrameLine = support::BoundedString<1024>;

// One line of the trace, without its line feed:
//   "#1 main+0x8e (write_a_readme+0x11ce)"     named function
//   "#2 0x00007f2d1c0271ca (libc.so.6+0x271ca)" known module only
//   "#3 0x00000000004011ce"                     nothing known
[[nodiscard]] FrameLine format_frame(std::size_t index, std::uintptr_t address,
                                     const Location& location);

// Writes the trace to `fd`, one frame a line; write errors are ignored, as
// there is nowhere left to report them.
void write_trace(int fd, const Trace& trace);

}  // namespace abend

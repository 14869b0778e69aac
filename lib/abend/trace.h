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

class ReportWriter;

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
  void clear() { size_ = omitted_ = 0; }

 private:
  std::array<Frame, kMaxFrames> frames_{};
  std::size_t size_ = 0;
  std::size_t omitted_ = 0;
};

// Fills `trace` with the stack from the caller of capture_trace outwards,
// innermost first. An out-parameter, so that the caller decides where the
// kilobyte of frames lives.
void capture_trace(Trace& trace);

// What is known of the code at an address; empty fields are unknown.
struct Location {
  std::string_view module;         // file name of the executable or library, no directory
  std::uintptr_t module_base = 0;  // where it is loaded
  std::string_view function;       // demangled name
  std::uintptr_t function_start = 0;
};

using FrameLine = support::BoundedString<1024>;

// One line of the trace, without its line feed, which always has room:
//   "#1 main+0x8e (write_a_readme+0x11ce)"  named function
//   "#2 (libc.so.6+0x271ca)"                known module only
//   "#3 0x00000000004011ce"                 nothing known
// Only the last form gives an absolute address, which moves from run to run
// where the address space is randomised; the offsets do not, so the same
// failure gives the same report. Names too long for the line are cut, with
// "...", so that the offsets and the line's end are kept.
// Written into `line`, replacing what it held, rather than returned: the
// failure path keeps its line off the stack.
void format_frame(FrameLine& line, std::size_t index, std::uintptr_t address,
                  const Location& location);

// Adds the trace to a report, one frame a line.
void write_trace(ReportWriter& report, const Trace& trace);

}  // namespace abend

//===- abend/trace.cpp - The call stack of the running code, as text ------===//
#include "abend/trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <memory>

#include "support/write_all.h"

namespace abend {
namespace {

struct Walk {
  Trace* trace;
  std::size_t frames_to_skip;
};

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void* walk_state) {
  auto& walk = *static_cast<Walk*>(walk_state);
  int before_instruction = 0;
  const std::uintptr_t address = _Unwind_GetIPInfo(context, &before_instruction);
  if (address == 0) return _URC_END_OF_STACK;
  if (walk.frames_to_skip > 0) {
    --walk.frames_to_skip;
  } else {
    // In a signal frame the address is the interrupted instruction itself.
    walk.trace->add({address, before_instruction == 0});
  }
  return _URC_NO_REASON;
}

std::string_view base_name(const char* path) {
  std::string_view name = path != nullptr ? path : "";
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name;
}

// Bytes from outside the program (the module name comes from the name it was
// started under, symbol names from files on disk) are shown so that a frame
// stays on one line and nothing reaches a terminal as a control sequence:
// printable ASCII as it is, a backslash as "\\", anything else as "\xHH".
void append_escaped(FrameLine& line, std::string_view bytes) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      line.append("\\\\");
    } else if (byte >= 0x20 && byte < 0x7f) {
      line.push_back(c);
    } else {
      const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xf]};
      line.append(std::string_view(escape, sizeof escape));
    }
  }
}

// Calls free rather than holding its address, which the loader would have
// to look up at every start.
struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};
using DemangledName = std::unique_ptr<char, FreeMemory>;

// The C++ runtime's demangler, which allocates its answer. Nothing (nullptr)
// when it cannot read the name or is short of memory: the trace then shows
// the name as it is.
DemangledName demangle(const char* mangled) {
  int status = 0;
  return DemangledName(abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
}

}  // namespace

void Trace::add(Frame frame) {
  if (size_ < frames_.size()) {
    frames_[size_++] = frame;
  } else {
    ++omitted_;
  }
}

// Kept out of line so that the one frame skipped below is always this one.
[[gnu::noinline]] Trace capture_trace() {
  Trace trace;
  Walk walk{&trace, 1};
  _Unwind_Backtrace(add_frame, &walk);
  return trace;
}

FrameLine format_frame(std::size_t index, std::uintptr_t address, const Location& location) {
  FrameLine line;
  line.push_back('#').append_number(index).push_back(' ');
  if (!location.function.empty()) {
    append_escaped(line, location.function);
    line.append("+0x").append_number(address - location.function_start, 16);
  } else {
    // Zero-padded to the width of an address, so that frames line up.
    constexpr std::size_t kWidth = 2 * sizeof(std::uintptr_t);
    support::BoundedString<kWidth> digits;
    digits.append_number(address, 16);
    line.append("0x");
    for (std::size_t i = digits.size(); i < kWidth; ++i) line.push_back('0');
    line.append(digits.view());
  }
  if (!location.module.empty()) {
    line.append(" (");
    append_escaped(line, location.module);
    line.append("+0x").append_number(address - location.module_base, 16).push_back(')');
  }
  return line;
}

void write_trace(int fd, const Trace& trace) {
  std::size_t index = 0;
  for (const Frame& frame : trace.frames()) {
    const std::uintptr_t lookup = frame.address - (frame.is_return_address ? 1 : 0);
    Location location;
    Dl_info info{};
    DemangledName demangled;
    // The loader is asked about a code address, never told to load from it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (::dladdr(reinterpret_cast<const void*>(lookup), &info) != 0) {
      location.module = base_name(info.dli_fname);
      location.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      if (info.dli_sname != nullptr) {
        demangled = demangle(info.dli_sname);
        location.function = demangled ? demangled.get() : info.dli_sname;
        location.function_start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      }
    }
    FrameLine line = format_frame(index++, frame.address, location);
    line.end_with("\n");
    (void)support::write_all(fd, line.view());
  }
  if (trace.omitted() > 0) {
    FrameLine line;
    line.append("... ").append_number(trace.omitted()).append(" more frames\n");
    (void)support::write_all(fd, line.view());
  }
}

}  // namespace abend

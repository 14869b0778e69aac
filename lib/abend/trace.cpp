//===- abend/trace.cpp - The call stack of the running code, as text ------===//
#include "abend/trace.h"

#include <dlfcn.h>
#include <unwind.h>

#include "abend/demangle.h"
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
    line.append(location.function)
        .append("+0x")
        .append_number(address - location.function_start, 16);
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
    line.append(" (")
        .append(location.module)
        .append("+0x")
        .append_number(address - location.module_base, 16)
        .push_back(')');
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
        location.function = demangle(info.dli_sname, demangled) ? demangled.view() : info.dli_sname;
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

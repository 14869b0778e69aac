//===- abend/trace.cpp - The call stack of the running code, as text ------===//
#include "abend/trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "abend/report_writer.h"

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
struct Escape {
  std::array<char, 4> bytes;
  std::size_t size;
};

Escape escape(char c) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\\') return {{'\\', '\\'}, 2};
  if (byte >= 0x20 && byte < 0x7f) return {{c}, 1};
  return {{'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xf]}, 4};
}

std::size_t escaped_size(std::string_view bytes) {
  std::size_t size = 0;
  for (const char c : bytes) size += escape(c).size;
  return size;
}

// Appends `bytes` escaped in at most `room` bytes of the line; a name that
// does not fit ends in "..." after the last whole escape that does.
void append_escaped(FrameLine& line, std::string_view bytes, std::size_t room) {
  constexpr std::string_view kCut = "...";
  const bool cut = escaped_size(bytes) > room;
  const std::size_t limit = cut ? room - std::min(room, kCut.size()) : room;
  std::size_t used = 0;
  for (const char c : bytes) {
    const Escape e = escape(c);
    if (used + e.size > limit) break;
    line.append(std::string_view(e.bytes.data(), e.size));
    used += e.size;
  }
  // Not substr: its bounds check would pull the C++ runtime's exceptions in.
  if (cut) line.append(std::string_view(kCut.data(), std::min(room, kCut.size())));
}

using Digits = support::BoundedString<2 + 2 * sizeof(std::uintptr_t)>;

Digits hex_offset(std::uintptr_t offset) {
  Digits digits;
  digits.append("0x").append_number(offset, 16);
  return digits;
}

// Calls free rather than holding its address (the address rule: see
// support/write_all.h).
struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};
using DemangledName = std::unique_ptr<char, FreeMemory>;

// The C++ runtime's demangler, which allocates its answer. Nothing (nullptr)
// when it cannot read the name, is short of memory, or the name could not
// fit in a frame line anyway: a demangler asked to read a huge name may
// abort rather than fail. The trace then shows the name as it is.
DemangledName demangle(const char* mangled) {
  if (::strnlen(mangled, FrameLine::capacity() + 1) > FrameLine::capacity()) return nullptr;
  int status = 0;
  return DemangledName(abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
}

// The module at an address: "?" where the loader knows the file but not its
// name (a program started with an empty name, or one ending in "/").
std::string_view module_name(const char* path) {
  const std::string_view name = base_name(path);
  return name.empty() ? "?" : name;
}

// Static, not on a stack that may be short; one trace is written at a time.
// At namespace scope, not in the function: a function's static would need
// the runtime's thread-safe guard, which brings its exception machinery.
constinit FrameLine g_line;

}  // namespace

void Trace::add(Frame frame) {
  if (size_ < frames_.size()) {
    frames_[size_++] = frame;
  } else {
    ++omitted_;
  }
}

// Kept out of line so that the one frame skipped below is always this one.
[[gnu::noinline]] void capture_trace(Trace& trace) {
  trace.clear();
  Walk walk{&trace, 1};
  _Unwind_Backtrace(add_frame, &walk);
}

void format_frame(FrameLine& line, std::size_t index, std::uintptr_t address,
                  const Location& location) {
  line.clear();
  line.push_back('#').append_number(index).push_back(' ');
  const bool has_function = !location.function.empty();
  const bool has_module = !location.module.empty();
  if (!has_function && !has_module) {
    // Zero-padded to the width of an address, so that frames line up.
    constexpr std::size_t kWidth = 2 * sizeof(std::uintptr_t);
    support::BoundedString<kWidth> digits;
    digits.append_number(address, 16);
    line.append("0x");
    for (std::size_t i = digits.size(); i < kWidth; ++i) line.push_back('0');
    line.append(digits.view());
    return;
  }

  // The offsets and punctuation always fit; the names share what is left,
  // each getting at least half of it when both need more.
  const Digits function_offset = hex_offset(address - location.function_start);
  const Digits module_offset = hex_offset(address - location.module_base);
  std::size_t fixed = line.size() + 1;  // the line feed
  if (has_function) fixed += 1 + function_offset.size();
  if (has_module) fixed += (has_function ? 2 : 1) + 1 + module_offset.size() + 1;
  const std::size_t room = FrameLine::capacity() - fixed;
  const std::size_t function_size = has_function ? escaped_size(location.function) : 0;
  const std::size_t module_size = has_module ? escaped_size(location.module) : 0;
  const std::size_t module_room =
      std::min(module_size, std::max(room / 2, room - std::min(room, function_size)));

  if (has_function) {
    append_escaped(line, location.function, room - module_room);
    line.push_back('+').append(function_offset.view());
  }
  if (has_module) {
    line.append(has_function ? " (" : "(");
    append_escaped(line, location.module, module_room);
    line.push_back('+').append(module_offset.view()).push_back(')');
  }
}

void write_trace(ReportWriter& report, const Trace& trace) {
  FrameLine& line = g_line;
  std::size_t index = 0;
  for (const Frame& frame : trace.frames()) {
    const std::uintptr_t lookup = frame.address - (frame.is_return_address ? 1 : 0);
    Location location;
    Dl_info info{};
    DemangledName demangled;
    // The loader is asked about a code address, never told to load from it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (::dladdr(reinterpret_cast<const void*>(lookup), &info) != 0) {
      location.module = module_name(info.dli_fname);
      location.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      if (info.dli_sname != nullptr) {
        demangled = demangle(info.dli_sname);
        location.function = demangled ? demangled.get() : info.dli_sname;
        location.function_start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      }
    }
    // The offsets are the frame's own address's: a return address, as a
    // debugger shows it, not the byte before it that was looked up.
    format_frame(line, index++, frame.address, location);
    report.append(line.view()).append("\n").end_line();
  }
  if (trace.omitted() > 0) {
    support::BoundedString<64> count;
    count.append("... ").append_number(trace.omitted());
    count.append(trace.omitted() == 1 ? " more frame\n" : " more frames\n");
    report.append(count.view()).end_line();
  }
}

}  // namespace abend

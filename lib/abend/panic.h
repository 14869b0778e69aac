//===- abend/panic.h - Abnormal termination with a failure report ---------===//
#pragma once

#include <concepts>
#include <span>
#include <string_view>

#include "support/attributes.h"

namespace abend {

inline constexpr int kPanicExitStatus = 2;

// The text a panic reports: one string, or pieces to be joined, so that a
// caller needs no buffer to join them in. It refers to the caller's bytes.
class Message {
 public:
  // Implicit, so that panic takes what a caller has: a string, or an array
  // of pieces. A message made from a temporary would dangle at once; Clang
  // warns of it.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Message(const std::convertible_to<std::string_view> auto& text SUPPORT_LIFETIMEBOUND)
      : text_(text) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Message(const std::convertible_to<std::span<const std::string_view>> auto& pieces
              SUPPORT_LIFETIMEBOUND)
      : pieces_(pieces), joined_(true) {}

  [[nodiscard]] std::span<const std::string_view> pieces() const {
    return joined_ ? pieces_ : std::span<const std::string_view>(&text_, 1);
  }

 private:
  std::string_view text_;
  std::span<const std::string_view> pieces_;
  bool joined_ = false;
};

// Ends the process: writes "panic: " and the message as one line to standard
// error, then an empty line, then a trace of the running code, and exits
// with status 2. The report goes out in one write where it fits in PIPE_BUF
// bytes. Exit handlers and static destructors do not run: the process is in
// a state its code did not plan for. Standard output is not touched.
//
// Its name is short on purpose: the trace starts with it, and the runtime's
// demangler needs stack in proportion to the length of a name.
[[noreturn]] void panic(const Message& message);

}  // namespace abend

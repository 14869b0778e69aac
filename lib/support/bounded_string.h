//===- support/bounded_string.h - Fixed-capacity text, never allocating ---===//
//
// Error texts and trace lines are built on paths that must not depend on the
// heap (a failing process may be short of memory), so they use this buffer,
// which truncates visibly with "..." instead of growing.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace support {

template <std::size_t Capacity>
class BoundedString {
  static_assert(Capacity > 3, "room for the truncation marker and at least one byte");

 public:
  static constexpr std::string_view kTruncationMarker = "...";

  // Constant, so that a static one is laid out at build time and costs
  // nothing at start. The zeroing is cheap: none is made on the path every
  // run takes, only while an error is reported.
  constexpr BoundedString() noexcept : bytes_{} {}
  BoundedString(const BoundedString& other) { *this = other; }
  // Copies only the bytes in use: the rest of the buffer is never read.
  BoundedString& operator=(const BoundedString& other) {
    std::copy_n(other.bytes_.data(), other.size_, bytes_.data());
    size_ = other.size_;
    truncated_ = other.truncated_;
    return *this;
  }

  // Appends what fits; once something does not, the text ends in "..." and
  // later appends are ignored.
  BoundedString& append(std::string_view text) {
    if (truncated_) return *this;
    const std::size_t fits = std::min(text.size(), Capacity - size_);
    std::copy_n(text.data(), fits, bytes_.data() + size_);
    size_ += fits;
    if (fits < text.size()) {
      std::copy(kTruncationMarker.begin(), kTruncationMarker.end(),
                bytes_.data() + Capacity - kTruncationMarker.size());
      truncated_ = true;
    }
    return *this;
  }

  template <typename Integer>
  BoundedString& append_number(Integer value, int base = 10) {
    static_assert(sizeof(Integer) <= 8);
    std::array<char, 65> digits;  // a sign and 64 binary digits at most
    const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
    // The clamp never binds; it tells the optimizer the length is in bounds.
    const auto length = std::min(static_cast<std::size_t>(end - digits.data()), digits.size());
    return append(std::string_view(digits.data(), length));
  }

  BoundedString& push_back(char c) { return append(std::string_view(&c, 1)); }

  void clear() {
    size_ = 0;
    truncated_ = false;
  }

  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }
  [[nodiscard]] bool truncated() const { return truncated_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  static constexpr std::size_t capacity() { return Capacity; }

 private:
  std::array<char, Capacity> bytes_;  // only [0, size_) is ever read
  std::size_t size_ = 0;
  bool truncated_ = false;
};

}  // namespace support

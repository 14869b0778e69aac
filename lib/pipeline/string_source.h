//===- pipeline/string_source.h - A pipeline source reading a string ------===//
#pragma once

#include <string_view>

namespace pipeline {

// Yields exactly the bytes of a string, NUL bytes included, then the end of
// input. It reads the caller's bytes in place: they must outlive the source.
class StringSource {
 public:
  constexpr explicit StringSource(std::string_view text) : rest_(text) {}

  // The next chunk of input; empty at the end of input. A string is already
  // in memory, so all of what is left comes as one chunk.
  constexpr std::string_view read() {
    const std::string_view chunk = rest_;
    rest_ = {};
    return chunk;
  }

 private:
  std::string_view rest_;
};

}  // namespace pipeline

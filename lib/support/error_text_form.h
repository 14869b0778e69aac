//===- support/error_text_form.h - The form of an error text --------------===//
//
// An error text starts in lower case ("permission denied"), unless its first
// word is an abbreviation, which keeps its case ("RPC struct is bad", "I/O
// error", "STREAMS ioctl timeout"): a word with a capital after its first
// letter. It ends without a period. The action's descriptions of error
// numbers and the tests' idea of them both take the rules from here.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// `text` without the periods and spaces it ends in.
constexpr std::string_view without_final_period(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

constexpr bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Whether the first letter of `text` goes into lower case.
constexpr bool lowers_first_letter(std::string_view text) {
  if (text.empty() || !is_capital(text.front())) return false;
  for (std::size_t i = 1; i < text.size() && text[i] != ' '; ++i) {
    if (is_capital(text[i])) return false;
  }
  return true;
}

// A capital in lower case.
constexpr char in_lower_case(char capital) { return static_cast<char>(capital - 'A' + 'a'); }

}  // namespace support

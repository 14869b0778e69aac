//===- support/errno_text.cpp - Describe an error number ------------------===//
#include "support/errno_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace support {
namespace detail {
namespace {

// The POSIX form writes the description here, cut to fit: room for the
// longest any C library has.
constexpr std::size_t kDescriptionCapacity = 256;

// Saves and restores errno: strerror_r may set it, and callers report it.
template <typename Result>
ErrnoText describe_through(int errnum, Result (*strerror_r_function)(int, char*, std::size_t)) {
  std::array<char, kDescriptionCapacity> buffer{};
  const int saved_errno = errno;
  const char* description =
      strerror_r_result(strerror_r_function(errnum, buffer.data(), buffer.size()), buffer.data());
  errno = saved_errno;
  return normalize_description(description, errnum);
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// "RPC", "I/O" or "STREAMS" keep their case; "Permission" does not.
bool is_abbreviation(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (is_upper(word[i])) return true;
  }
  return false;
}

}  // namespace

const char* strerror_r_result(int status, const char* buffer) {
  return status == 0 || status == ERANGE ? buffer : nullptr;
}

const char* strerror_r_result(const char* description, const char* /*buffer*/) {
  constexpr std::string_view kUnknown = "Unknown error";
  if (description == nullptr) return nullptr;
  return std::string_view(description).starts_with(kUnknown) ? nullptr : description;
}

ErrnoText normalize_description(const char* description, int errnum) {
  std::string_view text = description != nullptr ? description : "";
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);

  ErrnoText result;
  if (text.empty()) {
    result.append("errno ").append_number(errnum);
    return result;
  }

  // Not substr: its bounds check would pull the C++ runtime's exceptions in.
  const std::string_view first_word(text.data(), std::min(text.find(' '), text.size()));
  if (is_upper(text.front()) && !is_abbreviation(first_word)) {
    result.push_back(static_cast<char>(text.front() - 'A' + 'a'));
    text.remove_prefix(1);
  }
  result.append(text);
  return result;
}

ErrnoText describe_errno_with(int errnum, PosixStrerrorR strerror_r_function) {
  return describe_through(errnum, strerror_r_function);
}

ErrnoText describe_errno_with(int errnum, GnuStrerrorR strerror_r_function) {
  return describe_through(errnum, strerror_r_function);
}

}  // namespace detail

ErrnoText describe_errno(int errnum) { return detail::describe_errno_with(errnum, ::strerror_r); }

}  // namespace support

//===- support/errno_text.cpp - Describe an error number ------------------===//
#include "support/errno_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "support/error_text_form.h"

namespace support {
namespace detail {
namespace {

// The POSIX form writes the description here, cut to fit: room for the
// longest any C library has.
constexpr std::size_t kDescriptionCapacity = 256;

// No system gives this error number. Some C libraries (musl) succeed for
// every number and give one generic text ("No error information") for those
// they cannot describe; that text is the one they give for this number.
constexpr int kNumberNoSystemUses = std::numeric_limits<int>::max();

// Saves and restores errno: strerror_r may set it, and callers report it.
// Runs only when a failure is reported, so the second look-up costs the
// success path nothing.
template <typename StrerrorR>
ErrnoText describe_through(int errnum, StrerrorR strerror_r_function) {
  using Buffer = std::array<char, kDescriptionCapacity>;
  Buffer buffer{};
  Buffer unknown_buffer{};
  const auto describe = [&](int number, Buffer& into) {
    return strerror_r_result(strerror_r_function(number, into.data(), into.size()), into.data());
  };
  const int saved_errno = errno;
  const char* description = describe(errnum, buffer);
  if (description != nullptr && errnum != kNumberNoSystemUses) {
    const char* unknown = describe(kNumberNoSystemUses, unknown_buffer);
    // A lazily bound import costs the start nothing but its slot, and the
    // runtime's demangler already imports strcmp.
    if (unknown != nullptr && std::strcmp(description, unknown) == 0) description = nullptr;
  }
  errno = saved_errno;
  return normalize_description(description, errnum);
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
  std::string_view text = without_final_period(description != nullptr ? description : "");

  ErrnoText result;
  if (text.empty()) {
    result.append("errno ").append_number(errnum);
    return result;
  }

  if (lowers_first_letter(text)) {
    result.push_back(in_lower_case(text.front()));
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

// strerror_r called by name, never through its address (the address rule:
// see support/write_all.h).
ErrnoText describe_errno(int errnum) {
  return detail::describe_through(errnum, [](int number, char* buffer, std::size_t size) {
    return ::strerror_r(number, buffer, size);
  });
}

}  // namespace support

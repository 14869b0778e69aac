//===- support/errno_text.h - Describe an error number --------------------===//
//
// Error texts end in the system's description of an error number, in the
// form support/error_text_form.h gives ("permission denied", "RPC struct is
// bad"), or "errno N" when the system has no description for N: when its
// strerror_r fails for N, or gives the generic text it gives for every
// number it does not know.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <string_view>

#include "support/bounded_string.h"

namespace support {

using ErrnoText = BoundedString<128>;

// Thread-safe: uses strerror_r, never strerror's shared buffer.
[[nodiscard]] ErrnoText describe_errno(int errnum);

namespace detail {

// strerror_r has two incompatible forms. The overload chosen by the type of
// its result handles the one this platform declares; both are compiled and
// tested everywhere. Each returns the description, or nullptr when there is
// none for the number.
//
// POSIX (macOS, musl, BSDs): returns 0 and fills `buffer`, or an error number;
// ERANGE still leaves a truncated description in `buffer`.
[[nodiscard]] const char* strerror_r_result(int status, const char* buffer);
// GNU: returns the description, possibly a static string instead of `buffer`,
// and "Unknown error N" for a number it does not know.
[[nodiscard]] const char* strerror_r_result(const char* description, const char* buffer);

// Puts a raw description into the form above; nullptr or an empty one gives
// "errno N".
[[nodiscard]] ErrnoText normalize_description(const char* description, int errnum);

// describe_errno through a strerror_r of either form, so that both are run
// and compared wherever the C library offers both (glibc has the POSIX one
// as __xpg_strerror_r).
using PosixStrerrorR = int (*)(int errnum, char* buffer, std::size_t size);
using GnuStrerrorR = char* (*)(int errnum, char* buffer, std::size_t size);
[[nodiscard]] ErrnoText describe_errno_with(int errnum, PosixStrerrorR strerror_r_function);
[[nodiscard]] ErrnoText describe_errno_with(int errnum, GnuStrerrorR strerror_r_function);

}  // namespace detail
}  // namespace support

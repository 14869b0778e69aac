//===- pipeline/error.h - An I/O failure as a value -----------------------===//
//
// Operations return an Error beside their result; an empty one means success.
// It owns a copy of the path, so it stays valid wherever it is passed, and it
// never allocates.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <climits>
#include <string_view>

#include "support/bounded_string.h"
#include "support/errno_text.h"

namespace pipeline {

enum class Operation { open, write };

// "open" or "write": the word an error text starts with.
[[nodiscard]] std::string_view operation_word(Operation operation);

// Room for the longest path open(2) accepts, the word and the description.
using ErrorText = support::BoundedString<PATH_MAX + 16 + support::ErrnoText::capacity()>;

class Error {
 public:
  // No error. User-provided, so that value-initialising an Error does not
  // zero the path buffer on every successful call.
  Error() noexcept {}  // NOLINT(modernize-use-equals-default)
  Error(Operation operation, std::string_view path, int errnum);

  [[nodiscard]] explicit operator bool() const { return failed_; }
  [[nodiscard]] Operation operation() const { return operation_; }
  // The path as given, or its start ending in "..." if it was longer than any
  // path open(2) takes.
  [[nodiscard]] std::string_view path() const { return path_.view(); }
  [[nodiscard]] int errnum() const { return errnum_; }

  // "open README.md: permission denied": the operation word, a space, the
  // path, ": " and the description of the error number.
  [[nodiscard]] ErrorText text() const;

 private:
  bool failed_ = false;
  Operation operation_ = Operation::open;
  int errnum_ = 0;
  support::BoundedString<PATH_MAX> path_;
};

}  // namespace pipeline

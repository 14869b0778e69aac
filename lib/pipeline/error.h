//===- pipeline/error.h - An I/O failure as a value -----------------------===//
//
// Operations return an Error beside their result; an empty one means success.
// It is a few words and never allocates: the path is the one the caller gave
// the operation, not a copy, so it must outlive the error, as a pipeline's
// text must outlive the pipeline.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <string_view>

#include "support/errno_text.h"

namespace pipeline {

enum class Operation { open, write };

// "open README.md: permission denied": the operation word, a space, the
// path, ": " and the description of the error number. Kept as its pieces,
// so that no path is copied or cut; whoever shows it joins them.
class ErrorText {
 public:
  ErrorText() = default;
  ErrorText(Operation operation, std::string_view path, int errnum);

  // The last piece lies in this object: not to be had from a temporary,
  // which would be gone before the pieces are read.
  [[nodiscard]] std::array<std::string_view, 5> pieces() const& {
    return {word_, separator_, path_, colon_, description_.view()};
  }
  std::array<std::string_view, 5> pieces() const&& = delete;

 private:
  std::string_view word_, separator_, path_, colon_;
  support::ErrnoText description_;
};

class Error {
 public:
  Error() = default;
  Error(Operation operation, std::string_view path, int errnum)
      : path_(path), operation_(operation), errnum_(errnum), failed_(true) {}

  [[nodiscard]] explicit operator bool() const { return failed_; }
  [[nodiscard]] Operation operation() const { return operation_; }
  [[nodiscard]] std::string_view path() const { return path_; }
  [[nodiscard]] int errnum() const { return errnum_; }

  // Empty when there is no error.
  [[nodiscard]] ErrorText text() const;

 private:
  std::string_view path_;
  Operation operation_ = Operation::open;
  int errnum_ = 0;
  bool failed_ = false;
};

}  // namespace pipeline

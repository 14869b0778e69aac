//===- pipeline/error.cpp - An I/O failure as a value ---------------------===//
#include "pipeline/error.h"

namespace pipeline {

std::string_view operation_word(Operation operation) {
  switch (operation) {
    case Operation::open:
      return "open";
    case Operation::write:
      return "write";
  }
  return "?";
}

Error::Error(Operation operation, std::string_view path, int errnum)
    : failed_(true), operation_(operation), errnum_(errnum) {
  path_.append(path);
}

ErrorText Error::text() const {
  ErrorText text;
  if (!failed_) return text;
  text.append(operation_word(operation_))
      .push_back(' ')
      .append(path_.view())
      .append(": ")
      .append(support::describe_errno(errnum_).view());
  return text;
}

}  // namespace pipeline

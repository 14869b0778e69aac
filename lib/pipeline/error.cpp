//===- pipeline/error.cpp - An I/O failure as a value ---------------------===//
#include "pipeline/error.h"

namespace pipeline {
namespace {

// The word an error text starts with.
std::string_view operation_word(Operation operation) {
  switch (operation) {
    case Operation::open:
      return "open";
    case Operation::write:
      return "write";
  }
  return "?";
}

}  // namespace

ErrorText::ErrorText(Operation operation, std::string_view path, int errnum)
    : word_(operation_word(operation)),
      separator_(" "),
      path_(path),
      colon_(": "),
      description_(support::describe_errno(errnum)) {}

ErrorText Error::text() const {
  if (!failed_) return {};
  return {operation_, path_, errnum_};
}

}  // namespace pipeline

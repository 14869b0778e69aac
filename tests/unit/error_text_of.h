// Test helper: an error's text joined into one string.
#pragma once

#include <string>

#include "pipeline/error.h"

inline std::string text_of(const pipeline::Error& error) {
  const pipeline::ErrorText pieces = error.text();
  std::string text;
  for (const std::string_view piece : pieces.pieces()) text.append(piece);
  return text;
}

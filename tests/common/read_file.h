// Test helper: the whole content of a file, read back to compare byte for byte.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Empty when the file cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace testing_support

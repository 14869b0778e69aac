// Finding the programs the cases start besides the action.
#pragma once

#include <optional>
#include <string>

namespace blackbox {

// The first executable of that name on PATH.
std::optional<std::string> find_program(const std::string& name);

}  // namespace blackbox

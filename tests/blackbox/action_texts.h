// The action's fixed texts, as the tests expect them byte for byte.
#pragma once

#include <string_view>

namespace blackbox {

inline constexpr std::string_view kReportLine = "i did something!\n";
inline constexpr std::string_view kContent = "# Readme";

}  // namespace blackbox

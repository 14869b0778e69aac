// What the harness needs beyond POSIX, in one place: a Linux build and a
// POSIX-only build each compile one implementation (platform_linux.cpp,
// platform_posix.cpp), so the non-Linux one is built and run everywhere.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_step.h"
#include "feature.h"

namespace blackbox {

// Where POSIX leaves the platform a choice, the Linux build expects what
// Linux and glibc do, and the POSIX-only build any outcome POSIX allows.
extern const bool kExpectsLinux;

// A facility beyond POSIX, a row of each platform file's one table: the
// feature, its name in skip messages, its probe (why it is missing, or
// nothing), when a request asks the child for it, and the child's steps
// then. Where the platform lacks the facility, its steps fail with ENOSYS,
// which its probe reports. A new one is a row in each platform file and a
// Feature value.
struct PlatformFeature {
  Feature feature;
  const char* name;
  std::optional<std::string> (*probe)();
  bool (*asked)(const RunRequest& request) = nullptr;  // nullptr: no step in the child
  std::vector<ChildStep> (*child_steps)(const RunRequest& request, ChildPlan& plan) = nullptr;
};

extern const std::span<const PlatformFeature> kPlatformFeatures;

inline const PlatformFeature& platform_feature(Feature feature) {
  for (const PlatformFeature& row : kPlatformFeatures) {
    if (row.feature == feature) return row;
  }
  throw std::invalid_argument("a feature without a row in the platform's table");
}

// A pipe whose ends are close-on-exec. Throws on failure.
std::array<int, 2> make_pipe();
// A pipe that hands each write(2) to the reader as one packet. Returns 0,
// or the error number where there is none.
int make_packet_pipe(std::array<int, 2>& ends);

}  // namespace blackbox

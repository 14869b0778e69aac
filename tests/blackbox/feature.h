// The optional facilities some cases need, one row each: the feature, its
// name in skip messages, its probe, and when a request asks for it. A case
// that needs a missing one is skipped naming it (feature_probe.h); the
// child's steps for a facility beyond POSIX are the platform's
// (child_steps_for in platform.h).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "action_under_test.h"
#include "child_process.h"
#include "feature_probe.h"
#include "platform.h"
#include "programs.h"
#include "unprivileged_identity.h"

namespace blackbox {

// A new facility is a value here and its row in kFacilities; one the child
// takes steps for has them in each platform file that has it.
enum class Feature {
  unprivileged_user,  // root can run the action as another user
  strace_injection,   // strace may trace the action and inject faults
  small_stack,        // a stack limit of some kilobytes binds the action
  named_frames,       // the action's trace names functions (not in a fully static build)
  mount_namespace,    // a private mount namespace (a user namespace when not root)
  packet_pipe,        // pipe2 with O_DIRECT
  fixed_layout,       // personality(ADDR_NO_RANDOMIZE)
  macos_poll,         // poll answering POLLNVAL, as macOS's for a device (LD_PRELOAD)
};

struct Facility {
  Feature feature;
  // Whether the child takes the platform's steps for it (child_steps_for),
  // which fail with ENOSYS where the platform lacks it: its probe, starting
  // a child that asks for it, then reports that.
  bool in_child = false;
  const char* name;
  // Why it is missing, or nothing when it is there.
  std::optional<std::string> (*probe)();
  // Whether a request's settings ask for it; nullptr: only a request that
  // names it in its needs does.
  bool (*asked)(const RunRequest& request) = nullptr;
};

// A child that asks for the facility, started as the action would be.
inline std::optional<std::string> try_starting_with(void (*ask)(RunRequest& request)) {
  return try_running({"true"}, ask);
}

inline constexpr Facility kFacilities[] = {
    {.feature = Feature::unprivileged_user,
     .name = "unprivileged user",
     .probe =
         [] {
           if (::geteuid() != 0) return std::optional<std::string>();  // the tests' own user is one
           return try_starting_with([](RunRequest& r) { r.run_as = unprivileged_identity(); });
         },
     .asked = [](const RunRequest& r) { return r.run_as.has_value(); }},
    {.feature = Feature::strace_injection,
     .name = "strace injection",
     .probe =
         [] {
           return try_running({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getppid:retval=1",
                               find_program("true").value_or("/bin/true")},
                              [](RunRequest& r) { r.run_as = unprivileged_identity(); });
         }},
    // Measured: with QEMU_STACK_SIZE at 2 KiB the emulated action still ran,
    // where a real one cannot start; sizes that small are not kept.
    {.feature = Feature::small_stack,
     .name = "small stack limit",
     .probe = []() -> std::optional<std::string> {
       if (kActionUnderQemu) return "qemu user mode gives the guest more stack than a few KiB";
       return std::nullopt;
     }},
    // A property of the build: without a dynamic symbol table, a fully
    // static action's frames are bare addresses.
    {.feature = Feature::named_frames,
     .name = "named frames",
     .probe = []() -> std::optional<std::string> {
       if (kTraceNamesFunctions) return std::nullopt;
       return "a fully static build's trace names no functions";
     }},
    {.feature = Feature::mount_namespace,
     .in_child = true,
     .name = "mount namespace",
     .probe =
         [] { return try_starting_with([](RunRequest& r) { r.confinement = Confinement::full; }); },
     .asked = [](const RunRequest& r) { return r.confinement != Confinement::none; }},
    {.feature = Feature::packet_pipe,
     .name = "packet pipe",
     .probe = []() -> std::optional<std::string> {
       std::array<int, 2> ends{};
       if (const int errnum = make_packet_pipe(ends); errnum != 0) {
         return "pipe2(O_DIRECT): " + std::generic_category().message(errnum);
       }
       ::close(ends[0]);
       ::close(ends[1]);
       return std::nullopt;
     },
     .asked = [](const RunRequest& r) { return r.standard_error == StandardError::packet_pipe; }},
    {.feature = Feature::fixed_layout,
     .in_child = true,
     .name = "fixed address-space layout",
     .probe = [] { return try_starting_with([](RunRequest& r) { r.fixed_layout = true; }); },
     .asked = [](const RunRequest& r) { return r.fixed_layout; }},
    // A property of the build: LD_PRELOAD needs a dynamic executable, and
    // a Linux one.
    {.feature = Feature::macos_poll,
     .name = "poll answering as macOS's",
     .probe = []() -> std::optional<std::string> {
       if (*kPollShimPath != '\0') return std::nullopt;
       return "a fully static build loads no library that LD_PRELOAD could put before the C "
              "library's poll";
     }},
};

inline const Facility& facility(Feature feature) {
  for (const Facility& row : kFacilities) {
    if (row.feature == feature) return row;
  }
  throw std::invalid_argument("a feature without a row in kFacilities");
}

// What a request needs: what it names, then what its settings ask for.
inline std::vector<Feature> needed_by(const RunRequest& request) {
  std::vector<Feature> needed = request.needs;
  for (const Facility& row : kFacilities) {
    if (row.asked != nullptr && row.asked(request) &&
        std::find(needed.begin(), needed.end(), row.feature) == needed.end()) {
      needed.push_back(row.feature);
    }
  }
  return needed;
}

}  // namespace blackbox

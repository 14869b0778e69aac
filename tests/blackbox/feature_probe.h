// The optional facilities some cases need, probed once before the first
// case: a case that needs a missing one is skipped with that one's name,
// and a case whose facility was found is judged like any other.
#pragma once

#include <optional>
#include <string>

namespace blackbox {

struct RunRequest;

// A new facility is a value here and a row of the table in
// feature_probe.cpp, which names and probes it.
enum class Feature {
  unprivileged_user,  // root can run the action as another user
  mount_namespace,    // a private mount namespace (a user namespace when not root)
  packet_pipe,        // pipe2 with O_DIRECT
  fixed_layout,       // personality(ADDR_NO_RANDOMIZE)
  strace_injection,   // strace may trace the action and inject faults
  small_stack,        // a stack limit of some kilobytes binds the action
  named_frames,       // the action's trace names functions (not in a fully static build)
};

// Why the feature is missing, or nothing when it is there.
const std::optional<std::string>& why_missing(Feature feature);

// The first feature or path `request` needs that is missing, as a skip
// message.
std::optional<std::string> missing_for(const RunRequest& request);

}  // namespace blackbox

// The optional facilities some cases need, by name only: what each is, how
// it is probed and what the child does for it live in the rows that name it
// (feature_probe.cpp for the facilities every platform shares, the
// platform files for the rest).
#pragma once

namespace blackbox {

// A new facility is a value here and a row that names and probes it: in
// feature_probe.cpp, or in each platform file where the platform has it.
enum class Feature {
  unprivileged_user,  // root can run the action as another user
  mount_namespace,    // a private mount namespace (a user namespace when not root)
  packet_pipe,        // pipe2 with O_DIRECT
  fixed_layout,       // personality(ADDR_NO_RANDOMIZE)
  strace_injection,   // strace may trace the action and inject faults
  small_stack,        // a stack limit of some kilobytes binds the action
  named_frames,       // the action's trace names functions (not in a fully static build)
};

}  // namespace blackbox

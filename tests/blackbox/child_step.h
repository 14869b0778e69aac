// The child's set-up between fork and exec: what it needs, prepared before
// fork so that the child makes system calls only, and its steps.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "scratch_directory.h"

namespace blackbox {

// What the confinement steps read: a private mount namespace that makes the
// directory read-only or full.
struct ConfinementPlan {
  std::string filler_path;
  std::string uid_map, gid_map;  // for a user namespace, when not root
  unsigned long remount_flags = 0;
  bool read_only = false;  // otherwise full
};

struct ChildPlan {
  const char* exec_path = nullptr;
  std::vector<char*> argv, envp;
  const char* directory = nullptr;
  int in_fd = -1, out_fd = -1, err_fd = -1;  // err_fd -1: a step opens it
  mode_t umask = 022;
  std::optional<Identity> run_as;
  std::optional<rlim_t> file_size_limit, stack_limit;
  ConfinementPlan confinement;
};

// Returns 0, or the error number that stops the set-up; the child then
// reports the step's name and the error through the status pipe.
struct ChildStep {
  const char* name;
  int (*action)(const ChildPlan& plan);
};

}  // namespace blackbox

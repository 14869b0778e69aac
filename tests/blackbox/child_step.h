// The child's set-up between fork and exec: what it reads, prepared before
// fork so that the child makes system calls only, and its steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace blackbox {

struct RunRequest;
struct ChildPlan;

// One step of the set-up. Returns 0, or the error number that stops it; the
// child then reports the step's name and the error through the status pipe.
struct ChildStep {
  const char* name;
  int (*action)(const ChildPlan& plan);
};

// What the confinement steps read: a private mount namespace that makes the
// directory read-only or full.
struct ConfinementPlan {
  std::string filler_path;
  std::string uid_map, gid_map;  // for a user namespace, when not root
  unsigned long remount_flags = 0;
  bool read_only = false;  // otherwise full
};

struct ChildPlan {
  const RunRequest* request = nullptr;  // the settings, read as they are
  const char* exec_path = nullptr;
  std::vector<char*> argv, envp;
  int in_fd = -1, out_fd = -1, err_fd = -1;  // err_fd -1: a step opens it
  ConfinementPlan confinement;
};

}  // namespace blackbox

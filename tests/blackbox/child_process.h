// Starts the action the way a runner does, in a given directory, capturing
// standard output, standard error and the exit status; optionally inside a
// private mount namespace that makes the directory read-only or full.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_directory.h"

namespace blackbox {

enum class Confinement {
  none,
  read_only,  // the directory is a read-only bind mount of itself
  full,       // the directory is a tiny tmpfs with no space left
};

struct RunRequest {
  std::vector<std::string> command;         // executable and its arguments
  std::filesystem::path directory;          // the working directory
  std::filesystem::path capture_directory;  // where stdout and stderr are kept
  mode_t umask = 022;
  std::optional<Identity> run_as;
  Confinement confinement = Confinement::none;
};

struct RunResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  std::string out;
  std::string err;
  // Set when the child failed before it could start the command: which step
  // and why. `unsupported` marks a kernel that refuses the confinement.
  std::string setup_failure;
  bool unsupported = false;
};

RunResult run(const RunRequest& request);

}  // namespace blackbox

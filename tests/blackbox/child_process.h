// Starts the action the way a runner does, in a given directory, capturing
// standard output, standard error and the exit status; optionally inside a
// private mount namespace that makes the directory read-only or full, under
// resource limits, under a tracer, or with standard error made hostile.
#pragma once

#include <sys/resource.h>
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

enum class StandardError {
  captured,               // a file, read afterwards
  appended_to_readme,     // README.md in the working directory, opened for appending
  packet_pipe,            // a pipe2(O_DIRECT) pipe: each write(2) arrives as a packet of its own
  pipe_without_reader,    // a pipe whose read end is closed before the start
  full_nonblocking_pipe,  // a non-blocking pipe, full at the start, drained a little later
};

struct RunRequest {
  std::vector<std::string> command;         // executable and its arguments
  std::filesystem::path directory;          // the working directory
  std::filesystem::path capture_directory;  // where stdout and stderr are kept
  mode_t umask = 022;
  std::optional<Identity> run_as;
  Confinement confinement = Confinement::none;
  StandardError standard_error = StandardError::captured;
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, in bytes
  std::optional<rlim_t> stack_limit;      // RLIMIT_STACK, in bytes
  bool fixed_layout = false;              // no address-space randomisation: stack use repeats
  std::vector<std::string> environment;   // NAME=value words added to the tests' own
  // The name the program is told it was started under, in place of the path.
  std::optional<std::string> program_name;
  // Why the case cannot be arranged here (a tool is missing, say): nothing
  // is started, and the result says so.
  std::string unavailable;
};

struct RunResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  std::string out;
  std::string err;                      // all of standard error, where it can be read back
  std::vector<std::string> err_writes;  // packet_pipe: what each write(2) brought
  // Set when the child failed before it could start the command: which step
  // and why. `unsupported` marks a kernel that refuses the confinement.
  std::string setup_failure;
  bool unsupported = false;
};

RunResult run(const RunRequest& request);

}  // namespace blackbox

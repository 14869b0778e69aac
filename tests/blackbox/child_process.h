// Starts the action the way a runner does, in a given directory, capturing
// standard output, standard error and the exit status; optionally inside a
// private mount namespace that makes the directory read-only or full, under
// resource limits, or with standard error made hostile.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unprivileged_identity.h"

namespace blackbox {

// An optional facility: a value and its row in kFacilities (feature.h).
enum class Feature;

enum class Confinement {
  none,
  read_only,  // the directory is a read-only bind mount of itself
  full,       // the directory is a tiny tmpfs with no space left
};

// How standard error is arranged; each kind lives in standard_error.cpp.
enum class StandardError {
  captured,               // a file in the capture directory, read afterwards
  captured_nonblocking,   // the same file, with O_NONBLOCK set on it
  pipe,                   // a pipe, read while the action runs
  appended_to_readme,     // README.md in the working directory, opened for appending
  packet_pipe,            // each write(2) arrives as a packet of its own
  pipe_without_reader,    // a pipe whose read end is closed before the start
  full_nonblocking_pipe,  // non-blocking and full (but for full_pipe_room bytes) at
                          // the start, drained once the action exits or after 1 s
  flipped_full_pipe,      // full at the start, O_NONBLOCK set and cleared by another
                          // holder while the action runs, drained after 50 ms
  flipped_shared_pipe,    // the same, with a second writer taking the room a reader
                          // makes, 4 KiB a millisecond
  socket_shut_wr,         // a full non-blocking stream socket, its end shut down for
                          // writing 50 ms in
  socket_shut_rd,         // the same, its peer shutting down reading instead
};

// The name of the captured standard error's file in the capture directory.
inline constexpr const char* kCapturedErrorName = "stderr";

// What to start and how. A new setting is a field here and, when the child
// applies it between fork and exec, a step in child_process.cpp; a new
// resource limit is only a step there.
struct RunRequest {
  std::vector<std::string> command;         // executable and its arguments
  std::filesystem::path directory;          // the working directory
  std::filesystem::path capture_directory;  // where stdout and stderr are kept
  mode_t umask = 022;
  std::optional<Identity> run_as;
  Confinement confinement = Confinement::none;
  StandardError standard_error = StandardError::captured;
  std::size_t full_pipe_room = 0;  // full_nonblocking_pipe: bytes left free in it
  // Resource limits the child sets, soft and hard alike, by resource
  // (RLIMIT_FSIZE in bytes, RLIMIT_CPU in seconds, ...). By default a
  // spinning run is killed after 10 s of CPU: every run takes well under one
  // second, under the sanitizers or qemu too.
  std::map<int, rlim_t> limits = {{RLIMIT_CPU, 10}};
  // A run still going after this long is killed: a deadlock fails its case
  // in seconds, not at CTest's timeout.
  std::chrono::seconds wall_time_limit{60};
  bool fixed_layout = false;             // no address-space randomisation: stack use repeats
  bool new_session = false;              // leads a session of its own, with no controlling terminal
  std::vector<int> closed_descriptors;   // standard descriptors closed just before exec
  std::vector<std::string> environment;  // NAME=value words added to the tests' own
  // The name the program is told it was started under, in place of the path.
  std::optional<std::string> program_name;
  // Facilities the case needs beyond those its settings ask for (see
  // needed_by in feature.h), such as a tracer in the command.
  std::vector<Feature> needs;
  // Paths the case needs to exist, such as /dev/full.
  std::vector<std::filesystem::path> needs_paths;
};

struct RunResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  double cpu_seconds = 0;  // user and system time of the child and what it waited for
  std::string out;
  std::string err;                      // all of standard error, where it can be read back
  std::vector<std::string> err_writes;  // packet_pipe: what each write(2) brought
  // The flipped kinds: how often the other holder cleared O_NONBLOCK while
  // the action ran.
  std::size_t flag_clears = 0;
  // Set when the child failed before it could start the command: which step
  // and why.
  std::string setup_failure;
};

RunResult run(const RunRequest& request);

// Starts every request at once, all writing to one pipe for standard error
// (their own standard_error is ignored), as parallel runners do; returns
// what the pipe received and each run's result, in order.
struct SharedRun {
  std::string err;
  std::vector<RunResult> results;
};
SharedRun run_sharing_standard_error(const std::vector<RunRequest>& requests);

}  // namespace blackbox

// How a case starts the action beyond its directory: each setting changes
// the request, and settings combine with both().
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace blackbox {

// A Setting larger than std::function keeps in place lives on the heap, and
// clang's analyzer, losing track of it inside GoogleTest's parameter
// generator, reports a leak that is not there: the tables say so.
using Setting = std::function<void(RunRequest&)>;

Setting standard_error(StandardError kind);

// A full non-blocking pipe with `bytes` left free in it.
Setting full_pipe_with_room(std::size_t bytes);

Setting confined(Confinement confinement);

// A facility the case needs beyond those its settings imply.
Setting needs(Feature feature);

// The file-creation mask the action starts with.
Setting umask(mode_t mask);

// Words after the program's name on its command line.
Setting arguments(std::vector<std::string> words);

Setting needs_path(const char* path);

// A resource limit the child sets before exec, soft and hard alike: its
// resource needs a row in child_process.cpp's kSetupSteps.
Setting limit(int resource, rlim_t value);

// The limit binds every regular file the action writes, so standard error,
// which is captured in one, comes through a pipe instead.
Setting file_size_limit(rlim_t bytes);

// Under qemu the limit would bind the emulator; it is told the guest's size,
// which it does not keep below some kilobytes.
void limit_stack(RunRequest& request, rlim_t bytes);

Setting stack_limit(rlim_t bytes);

Setting program_name(const std::string& name);

// A run that spins is killed by the kernel once it has used this much CPU,
// rather than holding the suite until CTest's timeout.
Setting cpu_time_bound();

// A run still going after this long is killed: for the rows whose fault is
// a wait that never ends, so that it fails in seconds.
Setting ends_within(std::chrono::seconds limit);

Setting both(const Setting& first, const Setting& second);

// Whose system calls strace logs, and so may inject faults into.
enum class Traced {
  readme,          // calls on README.md, by name or by a descriptor open on it
  standard_error,  // calls on the captured standard error's file
  everything,
  polls,  // poll and ppoll alone, the action stopped at no other call
};

struct Strace {
  // Up to two faults, each as for strace -e inject=; none: trace only.
  std::array<const char*, 2> inject = {};
  Traced traced = Traced::readme;
};

// Runs the action under strace, which makes the calls the injections name
// fail as they say, without making them. Its log shows what it did.
Setting under_strace(const Strace& options);

// Faults in the calls on README.md.
Setting injected(const char* injection, const char* another = nullptr);

Setting full_pipe_with(const char* injection);

// Every poll fails, as with no descriptor left under RLIMIT_NOFILE: so, where
// the action can start so (a fully static build, run natively); elsewhere
// by strace's injection, stopping the action at its polls alone, so that its
// other calls keep their own pace.
Setting poll_fails();

// The name of the file, in the capture directory, that the library making
// poll answer as macOS's marks once for each answer.
inline constexpr const char* kPollMarkName = "poll_answers";

// poll and ppoll answer POLLNVAL for every descriptor at once, as macOS's
// poll does for a device that is open: a library put before the C
// library's (LD_PRELOAD; told to the guest under qemu).
Setting poll_answers_invalid();

}  // namespace blackbox

// What the harness needs beyond POSIX, in one place: a Linux build and a
// POSIX-only build each compile one implementation (platform_linux.cpp,
// platform_posix.cpp), so the non-Linux one is built and run everywhere.
#pragma once

#include <array>
#include <vector>

#include "child_process.h"
#include "child_step.h"

namespace blackbox {

// Where POSIX leaves the platform a choice, the Linux build expects what
// Linux and glibc do, and the POSIX-only build any outcome POSIX allows.
extern const bool kExpectsLinux;

// The child's steps for a facility its row in kFacilities (feature.h) says
// the child takes steps for. Where the platform lacks the facility, one
// step that fails with ENOSYS, which the facility's probe then reports.
std::vector<ChildStep> child_steps_for(Feature feature, const RunRequest& request, ChildPlan& plan);

// A pipe whose ends are close-on-exec. Throws on failure.
std::array<int, 2> make_pipe();
// A pipe that hands each write(2) to the reader as one packet. Returns 0,
// or the error number where there is none.
int make_packet_pipe(std::array<int, 2>& ends);

}  // namespace blackbox

// What the harness needs beyond POSIX, in one place: a Linux build and a
// POSIX-only build each compile one implementation (platform_linux.cpp,
// platform_posix.cpp), so the non-Linux one is built and run everywhere.
#pragma once

#include <array>
#include <vector>

#include "child_step.h"

namespace blackbox {

struct RunRequest;

// A pipe whose ends are close-on-exec. Throws on failure.
std::array<int, 2> make_pipe();
// A pipe that hands each write(2) to the reader as one packet. Returns 0,
// or the error number where there is none.
int make_packet_pipe(std::array<int, 2>& ends);

ConfinementPlan plan_confinement(const RunRequest& request);
// The steps that confine the child as the plan says; a POSIX-only build has
// one, which fails with ENOSYS.
std::vector<ChildStep> confinement_steps(const ConfinementPlan& plan);

// Turns address-space randomisation off for the program about to start.
int fix_layout(const ChildPlan& plan);

}  // namespace blackbox

// What the harness needs beyond POSIX, in one place: a Linux build and a
// POSIX-only build each compile one implementation (platform_linux.cpp,
// platform_posix.cpp), so the non-Linux one is built and run everywhere.
#pragma once

#include <array>

#include "child_step.h"

namespace blackbox {

// Where POSIX leaves the platform a choice, the Linux build expects what
// Linux and glibc do, and the POSIX-only build any outcome POSIX allows.
extern const bool kExpectsLinux;

// A pipe whose ends are close-on-exec. Throws on failure.
std::array<int, 2> make_pipe();
// A pipe that hands each write(2) to the reader as one packet. Returns 0,
// or the error number where there is none.
int make_packet_pipe(std::array<int, 2>& ends);

// What confining the child to a read-only or full directory takes, its
// steps included; a POSIX-only build has one step, which fails with ENOSYS.
ConfinementPlan plan_confinement(const RunRequest& request);

// Turns address-space randomisation off for the program about to start.
int fix_layout(const ChildPlan& plan);

}  // namespace blackbox

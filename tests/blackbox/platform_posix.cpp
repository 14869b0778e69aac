// The harness's platform layer with POSIX alone: no namespaces, no packet
// pipes, no control over the address-space layout. Every facility the child
// takes steps for gets one step, which fails with ENOSYS.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform.h"

namespace blackbox {

const bool kExpectsLinux = false;

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  // Not atomic with the pipe's creation, which only matters where another
  // thread may fork in between; the tests run on one.
  if (::pipe(ends.data()) != 0 || ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  return ends;
}

int make_packet_pipe(std::array<int, 2>& /*ends*/) { return ENOSYS; }

std::vector<ChildStep> child_steps_for(Feature /*feature*/, const RunRequest& /*request*/,
                                       ChildPlan& /*plan*/) {
  return {{"not in a POSIX-only build", [](const ChildPlan&) { return ENOSYS; }}};
}

}  // namespace blackbox

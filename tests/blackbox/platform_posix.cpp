// The harness's platform layer with POSIX alone: no namespaces, no packet
// pipes, no control over the address-space layout. Each facility's row says
// so: its one step fails with ENOSYS, which its probe reports.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "child_process.h"
#include "feature_probe.h"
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

namespace {

std::vector<ChildStep> missing(const RunRequest& /*request*/, ChildPlan& /*plan*/) {
  return {{"not in a POSIX-only build", [](const ChildPlan&) { return ENOSYS; }}};
}

constexpr PlatformFeature kFeatures[] = {
    {Feature::mount_namespace, "mount namespace",
     [] { return try_running({"true"}, [](RunRequest& r) { r.confinement = Confinement::full; }); },
     [](const RunRequest& r) { return r.confinement != Confinement::none; }, missing},
    {Feature::packet_pipe, "packet pipe",
     []() -> std::optional<std::string> { return "pipe2(O_DIRECT) is Linux's"; }},
    {Feature::fixed_layout, "fixed address-space layout",
     [] { return try_running({"true"}, [](RunRequest& r) { r.fixed_layout = true; }); },
     [](const RunRequest& r) { return r.fixed_layout; }, missing},
};

}  // namespace

constinit const std::span<const PlatformFeature> kPlatformFeatures = kFeatures;

}  // namespace blackbox

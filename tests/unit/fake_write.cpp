#include "fake_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fake_write {
namespace {

std::vector<Step> g_steps;
std::size_t g_next = 0;
std::vector<Call> g_calls;

}  // namespace

void script(std::vector<Step> steps) {
  g_steps = std::move(steps);
  g_next = 0;
  g_calls.clear();
}

const std::vector<Call>& calls() { return g_calls; }

ssize_t write(int fd, const void* buffer, std::size_t count) {
  const int flags = ::fcntl(fd, F_GETFD);
  g_calls.push_back({fd, count, flags >= 0 && (flags & FD_CLOEXEC) != 0});
  const Step step = g_next < g_steps.size() ? g_steps[g_next++] : accept(count);
  switch (step.kind) {
    case Step::fail_then_cleared:
      (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      [[fallthrough]];
    case Step::fail:
      errno = static_cast<int>(step.value);
      return -1;
    case Step::zero:
      return 0;
    case Step::overstate: {
      const ssize_t written = ::write(fd, buffer, count);
      return written < 0 ? written : written + static_cast<ssize_t>(step.value);
    }
    case Step::accept:
      break;
  }
  return ::write(fd, buffer, std::min(count, step.value));
}

}  // namespace fake_write

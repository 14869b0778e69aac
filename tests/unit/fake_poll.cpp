#include "fake_poll.h"

#include <utility>

namespace fake_poll {
namespace {

Answer g_answer = Answer::real;
std::function<void(int fd)> g_before;
std::size_t g_calls = 0;
std::size_t g_timeouts = 0;

}  // namespace

void script(Answer answer, std::function<void(int fd)> before) {
  g_answer = answer;
  g_before = std::move(before);
  g_calls = 0;
  g_timeouts = 0;
}

std::size_t calls() { return g_calls; }
std::size_t timeouts() { return g_timeouts; }

int poll(pollfd* entries, nfds_t count, int timeout_ms) {
  ++g_calls;
  for (nfds_t i = 0; i < count && g_before; ++i) g_before(entries[i].fd);
  if (g_answer == Answer::invalid) {
    for (nfds_t i = 0; i < count; ++i) entries[i].revents = POLLNVAL;
    return static_cast<int>(count);
  }
  const int ready = ::poll(entries, count, timeout_ms);
  if (ready == 0) ++g_timeouts;
  return ready;
}

}  // namespace fake_poll

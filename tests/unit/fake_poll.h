// A stand-in for poll(2) that answers as macOS's does for a device, or
// asks the real one, counting its calls and the answers that timed out.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>

namespace fake_poll {

enum class Answer {
  real,     // the real poll's answer
  invalid,  // POLLNVAL for every descriptor, open or not, at once
};

// Starts a script: each call first runs `before` (making room, closing the
// descriptor), then answers as `answer` says.
void script(Answer answer, std::function<void(int fd)> before = {});
std::size_t calls();
// Calls whose real poll ended because its time ran out, not because the
// descriptor was ready.
std::size_t timeouts();

// Matches support::PollFunction.
int poll(pollfd* entries, nfds_t count, int timeout_ms);

}  // namespace fake_poll

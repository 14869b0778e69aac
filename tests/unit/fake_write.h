// A scripted stand-in for write(2), for driving the copy loop through
// interrupted, short and failing writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace fake_write {

struct Step {
  enum Kind { accept, fail, fail_then_cleared, zero, overstate } kind;
  // accept: at most this many bytes are really written; fail: errno to set;
  // fail_then_cleared: the same, and another holder of the descriptor
  // clears its O_NONBLOCK just after; overstate: all is written and this
  // many bytes more are claimed.
  std::size_t value = 0;
};

inline Step accept(std::size_t bytes) { return {Step::accept, bytes}; }
inline Step fail(int errnum) { return {Step::fail, static_cast<std::size_t>(errnum)}; }
inline Step fail_then_cleared(int errnum) {
  return {Step::fail_then_cleared, static_cast<std::size_t>(errnum)};
}
inline Step zero() { return {Step::zero, 0}; }
inline Step overstate(std::size_t extra) { return {Step::overstate, extra}; }

struct Call {
  int fd;
  std::size_t requested;
  bool close_on_exec;  // as the descriptor stood during the call
};

// Starts a script; once it runs out, every write is accepted whole.
void script(std::vector<Step> steps);
const std::vector<Call>& calls();

// Matches support::WriteFunction.
ssize_t write(int fd, const void* buffer, std::size_t count);

}  // namespace fake_write

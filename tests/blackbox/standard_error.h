// Each kind of standard error in one place: how it is set up before the
// start, what the parent does while the action runs, how it is read back.
#pragma once

#include <sys/types.h>

#include <memory>

#include "child_process.h"
#include "child_step.h"

namespace blackbox {

class ErrorChannel {
 public:
  ErrorChannel() = default;
  ErrorChannel(const ErrorChannel&) = delete;
  ErrorChannel& operator=(const ErrorChannel&) = delete;
  virtual ~ErrorChannel();

  // What the child gets as its standard error; -1 when a step of the child
  // opens it (kOpenReadmeForAppending).
  [[nodiscard]] int child_end() const { return child_end_; }
  // The parent's copy of the child's end, closed once the child has it.
  void close_child_end();
  // Called while the child runs: read what it writes, or hold back.
  virtual void while_running(pid_t /*pid*/) {}
  virtual void read_back(RunResult& /*result*/) {}

 protected:
  int child_end_ = -1;
  int reader_ = -1;
};

std::unique_ptr<ErrorChannel> make_error_channel(const RunRequest& request);

// The child's step for StandardError::appended_to_readme: it opens the file
// once it is in its directory, as its final user.
extern const ChildStep kOpenReadmeForAppending;

// Reads until every writer has closed; each read(2) of a packet pipe
// returns exactly one packet.
std::vector<std::string> read_to_end(int fd);

}  // namespace blackbox

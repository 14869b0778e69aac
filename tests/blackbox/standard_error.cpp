#include "standard_error.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform.h"
#include "read_file.h"
#include "support/retry_after_signal.h"

namespace blackbox {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// A regular file, which always polls ready; with O_NONBLOCK set, EAGAIN
// from it would mean "later".
class CapturedFile final : public ErrorChannel {
 public:
  CapturedFile(const RunRequest& request, bool nonblocking)
      : path_(request.capture_directory / kCapturedErrorName) {
    child_end_ =
        ::open(path_.c_str(),
               O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0), 0600);
    if (child_end_ < 0) fail("open stderr capture");
  }
  void read_back(RunResult& result) override { result.err = testing_support::read_file(path_); }

 private:
  std::filesystem::path path_;
};

// Read while the action runs, so that it never waits for room.
class Pipe : public ErrorChannel {
 public:
  explicit Pipe(bool packets) {
    std::array<int, 2> ends{};
    if (packets) {
      if (const int errnum = make_packet_pipe(ends); errnum != 0) {
        throw std::system_error(errnum, std::generic_category(), "packet pipe");
      }
    } else {
      ends = make_pipe();
    }
    reader_ = ends[0];
    child_end_ = ends[1];
  }
  void while_running(pid_t /*pid*/) override { reads_ = read_to_end(reader_); }
  void read_back(RunResult& result) override {
    result.err = joined(reads_);
    result.err_writes = reads_;
  }

 private:
  std::vector<std::string> reads_;
};

class PipeWithoutReader final : public ErrorChannel {
 public:
  PipeWithoutReader() {
    const std::array<int, 2> ends = make_pipe();
    ::close(ends[0]);
    child_end_ = ends[1];
  }
};

// Opened by the child (kOpenReadmeForAppending), as the user the action
// runs as, so the file is that user's: nothing for the parent to set up.
class AppendedToReadme final : public ErrorChannel {};

// Fills a non-blocking pipe to the brim; returns how many bytes it took.
std::size_t fill_pipe(int writer) {
  std::size_t filled = 0;
  const std::string block(4096, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    for (ssize_t wrote; (wrote = ::write(writer, block.data(), size)) > 0;) {
      filled += static_cast<std::size_t>(wrote);
    }
    if (errno != EAGAIN) fail("fill pipe");
  }
  return filled;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// A pipe filled to the brim before the start, its O_NONBLOCK set (a flag of
// the open pipe, so the child shares it). What the action wrote is what the
// pipe held beyond the filler.
class FilledPipe : public ErrorChannel {
 public:
  FilledPipe() {
    const std::array<int, 2> ends = make_pipe();
    reader_ = ends[0];
    child_end_ = ends[1];
  }
  void read_back(RunResult& result) override {
    result.err = all_.size() >= filler_ ? all_.substr(filler_) : std::string();
  }

 protected:
  void fill() {
    if (::fcntl(child_end_, F_SETFL, O_NONBLOCK) != 0) fail("O_NONBLOCK");
    filler_ = fill_pipe(child_end_);
  }

  std::size_t filler_ = 0;
  std::string all_;  // all the pipe held, filler first
};

// Non-blocking and full: left so until the action exits, for at most 1 s,
// so that an action that gives up on EAGAIN has exited by the time it is
// drained and one that waits has not.
class FullNonBlockingPipe final : public FilledPipe {
 public:
  explicit FullNonBlockingPipe(std::size_t room) {
    fill();
    if (room > 0) make_room(room);
  }
  void while_running(pid_t pid) override {
    for (int tick = 0; tick < 100 && !has_exited(pid); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    all_ = joined(read_to_end(reader_));
  }

 private:
  // Frees one page and takes it back but for `room` bytes: a write that
  // fits in those joins the page, a longer one finds the pipe full.
  void make_room(std::size_t room) {
    std::string page(4096, '\0');
    if (::read(reader_, page.data(), page.size()) != static_cast<ssize_t>(page.size())) {
      fail("drain one page");
    }
    const std::string refill(page.size() - room, 'f');
    if (::write(child_end_, refill.data(), refill.size()) != static_cast<ssize_t>(refill.size())) {
      fail("refill the page");
    }
    filler_ = filler_ - page.size() + refill.size();
  }
};

// Full at the start, and shared with another holder (a thread of the tests,
// as a shell or build tool shares its standard error with what it starts)
// that sets and clears O_NONBLOCK as fast as it can while the action runs.
// Drained after 50 ms, by then the action waits for room; what it writes
// then must still arrive, whichever way the flag stood at each of its calls.
class FlippedFullPipe final : public FilledPipe {
 public:
  FlippedFullPipe() {
    holder_ = ::fcntl(child_end_, F_DUPFD_CLOEXEC, 0);
    if (holder_ < 0) fail("dup the pipe");
    fill();
  }
  FlippedFullPipe(const FlippedFullPipe&) = delete;
  FlippedFullPipe& operator=(const FlippedFullPipe&) = delete;
  ~FlippedFullPipe() override {
    if (holder_ >= 0) ::close(holder_);
  }

  void while_running(pid_t pid) override {
    std::atomic<bool> stop{false};
    std::thread flipper([this, &stop] {
      const int flags = ::fcntl(holder_, F_GETFL) & ~O_NONBLOCK;
      while (!stop.load(std::memory_order_relaxed)) {
        (void)::fcntl(holder_, F_SETFL, flags | O_NONBLOCK);
        (void)::fcntl(holder_, F_SETFL, flags);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Drained while the flag keeps flipping, until the action has exited
    // (at most 5 s); the holder's end keeps the pipe open till then.
    (void)::fcntl(reader_, F_SETFL, O_NONBLOCK);
    std::vector<char> buffer(1 << 16);
    for (int tick = 0; tick < 5000; ++tick) {
      for (ssize_t got; (got = ::read(reader_, buffer.data(), buffer.size())) > 0;) {
        all_.append(buffer.data(), static_cast<std::size_t>(got));
      }
      if (has_exited(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    flipper.join();
    ::close(holder_);
    holder_ = -1;
    (void)::fcntl(reader_, F_SETFL, 0);
    for (const std::string& piece : read_to_end(reader_)) all_ += piece;
  }

 private:
  int holder_ = -1;
};

}  // namespace

const ChildStep kOpenReadmeForAppending = {"open README.md for appending", [](const ChildPlan&) {
                                             const int fd = ::open(
                                                 "README.md", O_WRONLY | O_APPEND | O_CREAT, 0644);
                                             if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
                                               return errno;
                                             }
                                             ::close(fd);
                                             return 0;
                                           }};

ErrorChannel::~ErrorChannel() {
  close_child_end();
  if (reader_ >= 0) ::close(reader_);
}

void ErrorChannel::close_child_end() {
  if (child_end_ >= 0) ::close(child_end_);
  child_end_ = -1;
}

std::vector<std::string> read_to_end(int fd) {
  std::vector<std::string> reads;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = support::retry_after_signal(
        ssize_t{-1}, [&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got <= 0) return reads;
    reads.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::unique_ptr<ErrorChannel> make_error_channel(const RunRequest& request) {
  switch (request.standard_error) {
    case StandardError::captured:
      return std::make_unique<CapturedFile>(request, false);
    case StandardError::captured_nonblocking:
      return std::make_unique<CapturedFile>(request, true);
    case StandardError::pipe:
      return std::make_unique<Pipe>(false);
    case StandardError::packet_pipe:
      return std::make_unique<Pipe>(true);
    case StandardError::appended_to_readme:
      return std::make_unique<AppendedToReadme>();
    case StandardError::pipe_without_reader:
      return std::make_unique<PipeWithoutReader>();
    case StandardError::full_nonblocking_pipe:
      return std::make_unique<FullNonBlockingPipe>(request.full_pipe_room);
    case StandardError::flipped_full_pipe:
      return std::make_unique<FlippedFullPipe>();
  }
  throw std::invalid_argument("unknown kind of standard error");
}

}  // namespace blackbox

#include "standard_error.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "fill_until_full.h"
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

// Fills a non-blocking pipe or socket to the brim with `byte`; returns how
// many bytes it took.
std::size_t fill_pipe(int writer, char byte = 'f') {
  const testing_support::Filled filled = testing_support::fill_until_full(writer, byte);
  if (filled.errnum != 0) {
    errno = filled.errnum;
    fail("fill pipe");
  }
  return filled.bytes;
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
  void fill(char byte = 'f') {
    if (::fcntl(child_end_, F_SETFL, O_NONBLOCK) != 0) fail("O_NONBLOCK");
    filler_ = fill_pipe(child_end_, byte);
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

// Another holder of the descriptor (a thread of the tests, as a shell or
// build tool shares its standard error with what it starts) that sets and
// clears O_NONBLOCK as fast as it can until stopped. It counts the clears
// it made: one that never cleared would let a run pass that was never put
// to the test.
class Flipper {
 public:
  explicit Flipper(int fd)
      : thread_([this, fd] {
          const int flags = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
          while (!stop_.load(std::memory_order_relaxed)) {
            (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            if (::fcntl(fd, F_SETFL, flags) == 0) clears_.fetch_add(1, std::memory_order_relaxed);
          }
        }) {
    // Under way before the run starts (for at most 1 s), so that even a run
    // that ends at once is flipped.
    for (int tick = 0; tick < 10000 && clears_.load() == 0; ++tick) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;
  ~Flipper() { (void)stop(); }

  // Returns the clears made.
  std::size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return clears_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> clears_{0};
  std::thread thread_;
};

// A pipe filled before the start, with a second descriptor on it that the
// tests hold (the holder), through which it is flipped from before the
// start, so that every run is flipped however soon it ends.
class HeldPipe : public FilledPipe {
 public:
  explicit HeldPipe(char filler) {
    holder_ = ::fcntl(child_end_, F_DUPFD_CLOEXEC, 0);
    if (holder_ < 0) fail("dup the pipe");
    fill(filler);
    flipper_.emplace(holder_);
  }
  HeldPipe(const HeldPipe&) = delete;
  HeldPipe& operator=(const HeldPipe&) = delete;
  ~HeldPipe() override {
    stop_flipping();
    close_holder();
  }
  void read_back(RunResult& result) override {
    FilledPipe::read_back(result);
    result.flag_clears = clears_;
  }

 protected:
  void stop_flipping() {
    if (flipper_) clears_ = flipper_->stop();
    flipper_.reset();
  }
  void close_holder() {
    if (holder_ >= 0) ::close(holder_);
    holder_ = -1;
  }
  // One read of at most `at_most` bytes, without waiting (the reader is
  // non-blocking then); false when there was nothing.
  bool take(std::size_t at_most) {
    std::vector<char> buffer(at_most);
    const ssize_t got = ::read(reader_, buffer.data(), buffer.size());
    if (got <= 0) return false;
    all_.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }
  void take_what_is_there() {
    while (take(std::size_t{1} << 16)) {
    }
  }
  // Once every other writer has stopped: the rest, to the end.
  void take_the_rest() {
    close_holder();
    (void)::fcntl(reader_, F_SETFL, 0);
    for (const std::string& piece : read_to_end(reader_)) all_ += piece;
  }

  int holder_ = -1;
  std::optional<Flipper> flipper_;
  std::size_t clears_ = 0;
};

// Full at the start and flipped while the action runs. Drained after 50 ms,
// by then the action waits for room; what it writes then must still
// arrive, whichever way the flag stood at each of its calls.
class FlippedFullPipe final : public HeldPipe {
 public:
  FlippedFullPipe() : HeldPipe('f') {}

  void while_running(pid_t pid) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Drained while the flag keeps flipping, until the action has exited
    // (at most 5 s); the holder's end keeps the pipe open till then.
    (void)::fcntl(reader_, F_SETFL, O_NONBLOCK);
    for (int tick = 0; tick < 5000; ++tick) {
      take_what_is_there();
      if (has_exited(pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_flipping();
    take_the_rest();
  }
};

// Full at the start, flipped, and shared with a second writer, as a sibling
// job of make -j shares it: a thread that writes blocks of 4 KiB and, when
// one finds no room, waits with poll. A reader takes 4 KiB a millisecond;
// the room it makes is taken by whichever writer comes first, so the room a
// poll reported may be gone by the write. The filler and the blocks are NUL
// bytes, which no report holds: what is left is the action's, in order.
class FlippedSharedPipe final : public HeldPipe {
 public:
  FlippedSharedPipe() : HeldPipe('\0') {}

  void while_running(pid_t pid) override {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::thread writer([this, &stop, &stopped] {
      const std::string block(4096, '\0');
      while (!stop.load(std::memory_order_relaxed)) {
        if (::write(holder_, block.data(), block.size()) >= 0) continue;
        if (errno != EAGAIN) break;
        pollfd entry{holder_, POLLOUT, 0};
        (void)::poll(&entry, 1, 10);  // bounded, so that the stop is seen
      }
      stopped = true;
    });
    (void)::fcntl(reader_, F_SETFL, O_NONBLOCK);
    for (int tick = 0; tick < 5000 && !has_exited(pid); ++tick) {
      (void)take(4096);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    stop_flipping();
    // The writer may be in a write that blocks until there is room.
    while (!stopped) {
      take_what_is_there();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    take_the_rest();
  }
  void read_back(RunResult& result) override {
    HeldPipe::read_back(result);
    std::erase(all_, '\0');
    result.err = all_;
  }
};

// A stream socket, full and non-blocking at the start, as a service
// manager's journal may give its services standard error. 50 ms in, while
// the action waits for room, its end is shut down for writing (through the
// tests' own descriptor on it), or its peer shuts down reading: Linux's
// poll then reports nothing, where a blocking write fails at once with
// EPIPE. Read once the action has exited.
class ShutDownSocket final : public ErrorChannel {
 public:
  explicit ShutDownSocket(bool by_peer) : by_peer_(by_peer) {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) != 0) fail("socketpair");
    reader_ = ends[0];
    child_end_ = ends[1];
    for (const int fd : {reader_, child_end_}) {
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail("FD_CLOEXEC");
    }
    holder_ = ::fcntl(child_end_, F_DUPFD_CLOEXEC, 0);
    if (holder_ < 0) fail("dup the socket");
    if (::fcntl(child_end_, F_SETFL, O_NONBLOCK) != 0) fail("O_NONBLOCK");
    filler_ = fill_pipe(child_end_);
  }
  ShutDownSocket(const ShutDownSocket&) = delete;
  ShutDownSocket& operator=(const ShutDownSocket&) = delete;
  ~ShutDownSocket() override {
    if (holder_ >= 0) ::close(holder_);
  }

  void while_running(pid_t pid) override {
    for (int tick = 0; tick < 50 && !has_exited(pid); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (by_peer_ ? ::shutdown(reader_, SHUT_RD) != 0 : ::shutdown(holder_, SHUT_WR) != 0) {
      fail("shutdown");
    }
    // Nothing is read before the action exits, which would make room and
    // end a wait that only someone else's act ends: the run's watchdog
    // ends that one.
    while (!has_exited(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(holder_);
    holder_ = -1;
    // Shut down one way or the other, the socket reads to its end.
    for (const std::string& piece : read_to_end(reader_)) all_ += piece;
  }
  void read_back(RunResult& result) override {
    result.err = all_.size() >= filler_ ? all_.substr(filler_) : std::string();
  }

 private:
  bool by_peer_;
  int holder_ = -1;
  std::size_t filler_ = 0;
  std::string all_;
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
    case StandardError::flipped_shared_pipe:
      return std::make_unique<FlippedSharedPipe>();
    case StandardError::socket_shut_wr:
      return std::make_unique<ShutDownSocket>(false);
    case StandardError::socket_shut_rd:
      return std::make_unique<ShutDownSocket>(true);
  }
  throw std::invalid_argument("unknown kind of standard error");
}

}  // namespace blackbox

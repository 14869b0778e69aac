#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Mount and user namespaces, and with them the read-only and full file
// systems, are Linux's; elsewhere those cases report themselves unsupported.
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

// POSIX defines environ but no header must declare it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace blackbox {
namespace {

// What the child was doing when it gave up, reported through a
// close-on-exec pipe that stays silent when exec succeeds.
enum class Step : int {
  unshare,
  map_ids,
  make_mounts_private,
  bind_directory,
  remount_read_only,
  mount_tmpfs,
  fill_tmpfs,
  redirect,
  drop_groups,
  drop_gid,
  drop_uid,
  change_directory,
  open_readme_for_appending,
  set_limits,
  fix_layout,
  exec,
};

constexpr std::array<const char*, 16> kStepNames = {"unshare",
                                                    "write uid/gid map",
                                                    "make mounts private",
                                                    "bind-mount directory",
                                                    "remount read-only",
                                                    "mount tmpfs",
                                                    "fill tmpfs",
                                                    "redirect standard streams",
                                                    "setgroups",
                                                    "setgid",
                                                    "setuid",
                                                    "chdir",
                                                    "open README.md for appending",
                                                    "setrlimit",
                                                    "personality",
                                                    "exec"};

bool is_confinement_step(Step step) { return step <= Step::fill_tmpfs; }

struct Report {
  Step step;
  int errnum;
};

[[noreturn]] void give_up(int status_fd, Step step, int errnum) {
  const Report report{step, errnum};
  (void)!::write(status_fd, &report, sizeof report);
  ::_exit(127);
}

bool write_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Everything the child needs, prepared before fork so that the child only
// makes system calls.
struct ChildPlan {
  const char* exec_path;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* directory;
  std::string filler_path;
  std::string uid_map;
  std::string gid_map;
  unsigned long read_only_flags = 0;
  int in_fd, out_fd, err_fd, status_fd;
  const RunRequest* request;
};

#ifndef __linux__
void confine(const ChildPlan& plan) { give_up(plan.status_fd, Step::unshare, ENOSYS); }
unsigned long read_only_remount_flags(const std::filesystem::path&) { return 0; }
#else
void confine(const ChildPlan& plan) {
  const RunRequest& request = *plan.request;
  const bool root = ::geteuid() == 0;
  if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    give_up(plan.status_fd, Step::unshare, errno);
  }
  if (!root && !(write_text("/proc/self/setgroups", "deny") &&
                 write_text("/proc/self/uid_map", plan.uid_map) &&
                 write_text("/proc/self/gid_map", plan.gid_map))) {
    give_up(plan.status_fd, Step::map_ids, errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    give_up(plan.status_fd, Step::make_mounts_private, errno);
  }
  if (request.confinement == Confinement::read_only) {
    if (::mount(plan.directory, plan.directory, nullptr, MS_BIND, nullptr) != 0) {
      give_up(plan.status_fd, Step::bind_directory, errno);
    }
    if (::mount(nullptr, plan.directory, nullptr, plan.read_only_flags, nullptr) != 0) {
      give_up(plan.status_fd, Step::remount_read_only, errno);
    }
    return;
  }
  // One page of space, taken by a filler file: the next write finds none.
  if (::mount("tmpfs", plan.directory, "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0777") != 0) {
    give_up(plan.status_fd, Step::mount_tmpfs, errno);
  }
  const int filler = ::open(plan.filler_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (filler < 0) give_up(plan.status_fd, Step::fill_tmpfs, errno);
  static char block[4096];
  for (int i = 0;; ++i) {
    if (i == 64) give_up(plan.status_fd, Step::fill_tmpfs, EFBIG);  // the limit did not hold
    if (::write(filler, block, sizeof block) < 0) {
      if (errno == ENOSPC) break;
      give_up(plan.status_fd, Step::fill_tmpfs, errno);
    }
  }
  ::close(filler);
}

unsigned long read_only_remount_flags(const std::filesystem::path& directory) {
  // A remount inside a user namespace must keep the flags it cannot change.
  struct statvfs vfs {};
  unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
  if (::statvfs(directory.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (vfs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (vfs.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (vfs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  }
  return flags;
}
#endif  // __linux__

[[noreturn]] void run_child(const ChildPlan& plan) {
  const RunRequest& request = *plan.request;
  if (::dup2(plan.in_fd, STDIN_FILENO) < 0 || ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
      (plan.err_fd >= 0 && ::dup2(plan.err_fd, STDERR_FILENO) < 0)) {
    give_up(plan.status_fd, Step::redirect, errno);
  }
  if (request.confinement != Confinement::none) confine(plan);
  ::umask(request.umask);
  if (request.run_as) {
    if (::setgroups(0, nullptr) != 0) give_up(plan.status_fd, Step::drop_groups, errno);
    if (::setgid(request.run_as->gid) != 0) give_up(plan.status_fd, Step::drop_gid, errno);
    if (::setuid(request.run_as->uid) != 0) give_up(plan.status_fd, Step::drop_uid, errno);
  }
  if (::chdir(plan.directory) != 0) give_up(plan.status_fd, Step::change_directory, errno);
  if (request.standard_error == StandardError::appended_to_readme) {
    // Opened as the user the action runs as, so the file is that user's.
    const int fd = ::open("README.md", O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      give_up(plan.status_fd, Step::open_readme_for_appending, errno);
    }
    ::close(fd);
  }
  const auto limit = [&](int resource, const std::optional<rlim_t>& bytes) {
    if (!bytes) return;
    const rlimit value{*bytes, *bytes};
    if (::setrlimit(resource, &value) != 0) give_up(plan.status_fd, Step::set_limits, errno);
  };
  limit(RLIMIT_FSIZE, request.file_size_limit);
  limit(RLIMIT_STACK, request.stack_limit);
  if (request.fixed_layout) {
#ifdef __linux__
    if (::personality(ADDR_NO_RANDOMIZE) < 0) give_up(plan.status_fd, Step::fix_layout, errno);
#else
    give_up(plan.status_fd, Step::fix_layout, ENOSYS);
#endif
  }
  ::execve(plan.exec_path, plan.argv.data(), plan.envp.data());
  give_up(plan.status_fd, Step::exec, errno);
}

int open_or_throw(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  return fd;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::array<int, 2> make_pipe(int flags) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), flags | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return ends;
}

// Reads until every writer has closed; each read(2) of a packet pipe returns
// exactly one packet.
std::vector<std::string> read_to_end(int fd) {
  std::vector<std::string> reads;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return reads;
    reads.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Fills a non-blocking pipe to the brim; returns how many bytes it took.
std::size_t fill(int fd) {
  std::size_t filled = 0;
  const std::string block(4096, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    for (ssize_t wrote; (wrote = ::write(fd, block.data(), size)) > 0;) {
      filled += static_cast<std::size_t>(wrote);
    }
    if (errno != EAGAIN) throw std::system_error(errno, std::generic_category(), "fill pipe");
  }
  return filled;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

}  // namespace

RunResult run(const RunRequest& request) {
  if (!request.unavailable.empty()) {
    RunResult result;
    result.setup_failure = request.unavailable;
    result.unsupported = true;
    return result;
  }
  std::vector<std::string> command = request.command;
  ChildPlan plan;
  plan.exec_path = request.command.at(0).c_str();
  if (request.program_name) command.front() = *request.program_name;
  for (std::string& word : command) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  // The tests' own environment, less what the request sets anew.
  std::vector<std::string> environment = request.environment;
  const auto is_replaced = [&](std::string_view variable) {
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    return std::any_of(environment.begin(), environment.end(),
                       [&](const std::string& added) { return added.starts_with(name); });
  };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!is_replaced(*variable)) plan.envp.push_back(*variable);
  }
  for (std::string& variable : environment) plan.envp.push_back(variable.data());
  plan.envp.push_back(nullptr);
  plan.directory = request.directory.c_str();
  plan.filler_path = (request.directory / "filler").string();
  plan.uid_map = "0 " + std::to_string(::geteuid()) + " 1\n";
  plan.gid_map = "0 " + std::to_string(::getegid()) + " 1\n";
  plan.read_only_flags = read_only_remount_flags(request.directory);
  plan.request = &request;

  const auto out_path = request.capture_directory / "stdout";
  const auto err_path = request.capture_directory / "stderr";
  plan.in_fd = open_or_throw("/dev/null", O_RDONLY);
  plan.out_fd = open_or_throw(out_path, O_RDWR | O_CREAT | O_TRUNC);
  int err_reader = -1;
  std::size_t filler_bytes = 0;
  switch (request.standard_error) {
    case StandardError::captured:
      plan.err_fd = open_or_throw(err_path, O_RDWR | O_CREAT | O_TRUNC);
      break;
    case StandardError::appended_to_readme:
      plan.err_fd = -1;  // opened by the child
      break;
    case StandardError::packet_pipe:
    case StandardError::pipe_without_reader:
    case StandardError::full_nonblocking_pipe: {
      const bool packets = request.standard_error == StandardError::packet_pipe;
#ifdef O_DIRECT
      const std::array<int, 2> ends = make_pipe(packets ? O_DIRECT : 0);
#else
      if (packets) {
        RunResult unsupported;
        unsupported.setup_failure = "packet pipes (pipe2 with O_DIRECT) are Linux's";
        unsupported.unsupported = true;
        return unsupported;
      }
      const std::array<int, 2> ends = make_pipe(0);
#endif
      err_reader = ends[0];
      plan.err_fd = ends[1];
      if (request.standard_error == StandardError::pipe_without_reader) {
        ::close(err_reader);
        err_reader = -1;
      } else if (request.standard_error == StandardError::full_nonblocking_pipe) {
        // O_NONBLOCK belongs to the open pipe, so the child shares it.
        if (::fcntl(plan.err_fd, F_SETFL, O_NONBLOCK) != 0) {
          throw std::system_error(errno, std::generic_category(), "O_NONBLOCK");
        }
        filler_bytes = fill(plan.err_fd);
      }
      break;
    }
  }
  std::array<int, 2> status_pipe{};
  if (::pipe(status_pipe.data()) != 0 || ::fcntl(status_pipe[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(status_pipe[1], F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "status pipe");
  }
  plan.status_fd = status_pipe[1];

  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_errno = errno;
  for (int fd : {plan.in_fd, plan.out_fd, plan.err_fd, status_pipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    ::close(status_pipe[0]);
    if (err_reader >= 0) ::close(err_reader);
    throw std::system_error(fork_errno, std::generic_category(), "fork");
  }

  Report report{};
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);

  int status = 0;
  bool reaped = false;
  std::vector<std::string> err_reads;
  if (err_reader >= 0) {
    if (request.standard_error == StandardError::full_nonblocking_pipe) {
      // Left full for a while: an action that gives up on EAGAIN has exited
      // by the time it is drained, one that waits has not.
      for (int tick = 0; tick < 50 && !reaped; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reaped = ::waitpid(pid, &status, WNOHANG) == pid;
      }
    }
    err_reads = read_to_end(err_reader);
    ::close(err_reader);
  }
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  RunResult result;
  if (got == static_cast<ssize_t>(sizeof report)) {
    result.setup_failure = std::string(kStepNames.at(static_cast<std::size_t>(report.step))) +
                           ": " + std::generic_category().message(report.errnum);
    result.unsupported =
        is_confinement_step(report.step) && (report.errnum == EPERM || report.errnum == EINVAL ||
                                             report.errnum == ENOSYS || report.errnum == EACCES);
    return result;
  }
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = slurp(out_path);
  switch (request.standard_error) {
    case StandardError::captured:
      result.err = slurp(err_path);
      break;
    case StandardError::packet_pipe:
      result.err = joined(err_reads);
      result.err_writes = err_reads;
      break;
    case StandardError::full_nonblocking_pipe:
      result.err = joined(err_reads).substr(filler_bytes);
      break;
    case StandardError::appended_to_readme:
    case StandardError::pipe_without_reader:
      break;
  }
  return result;
}

}  // namespace blackbox

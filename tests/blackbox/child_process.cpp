#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Mount and user namespaces, and with them the read-only and full file
// systems, are Linux's; elsewhere those cases report themselves unsupported.
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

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
  exec,
};

constexpr std::array<const char*, 13> kStepNames = {"unshare",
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
  std::vector<char*> argv;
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
      ::dup2(plan.err_fd, STDERR_FILENO) < 0) {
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
  ::execve(plan.argv[0], plan.argv.data(), environ);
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

}  // namespace

RunResult run(const RunRequest& request) {
  std::vector<std::string> command = request.command;
  ChildPlan plan;
  for (std::string& word : command) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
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
  plan.err_fd = open_or_throw(err_path, O_RDWR | O_CREAT | O_TRUNC);
  std::array<int, 2> status_pipe{};
  if (::pipe(status_pipe.data()) != 0 || ::fcntl(status_pipe[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(status_pipe[1], F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "status pipe");
  }
  plan.status_fd = status_pipe[1];

  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_errno = errno;
  for (int fd : {plan.in_fd, plan.out_fd, plan.err_fd, status_pipe[1]}) ::close(fd);
  if (pid < 0) {
    ::close(status_pipe[0]);
    throw std::system_error(fork_errno, std::generic_category(), "fork");
  }

  Report report{};
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
  result.err = slurp(err_path);
  return result;
}

}  // namespace blackbox

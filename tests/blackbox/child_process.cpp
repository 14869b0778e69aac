#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform.h"
#include "read_file.h"
#include "standard_error.h"

// POSIX defines environ but no header must declare it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace blackbox {
namespace {

int result_of(int status) { return status == 0 ? 0 : errno; }

int set_limit(int resource, const std::optional<rlim_t>& bytes) {
  if (!bytes) return 0;
  const rlimit value{*bytes, *bytes};
  return result_of(::setrlimit(resource, &value));
}

// The set-up steps every child may take, in the order they are taken.
const ChildStep kRedirect{"redirect standard streams", [](const ChildPlan& plan) {
                            if (::dup2(plan.in_fd, STDIN_FILENO) < 0 ||
                                ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
                                (plan.err_fd >= 0 && ::dup2(plan.err_fd, STDERR_FILENO) < 0)) {
                              return errno;
                            }
                            return 0;
                          }};
const ChildStep kUmask{"umask", [](const ChildPlan& plan) {
                         ::umask(plan.umask);
                         return 0;
                       }};
const ChildStep kDropIdentity[] = {
    {"setgroups", [](const ChildPlan&) { return result_of(::setgroups(0, nullptr)); }},
    {"setgid", [](const ChildPlan& plan) { return result_of(::setgid(plan.run_as->gid)); }},
    {"setuid", [](const ChildPlan& plan) { return result_of(::setuid(plan.run_as->uid)); }},
};
const ChildStep kChangeDirectory{
    "chdir", [](const ChildPlan& plan) { return result_of(::chdir(plan.directory)); }};
const ChildStep kLimits{"setrlimit", [](const ChildPlan& plan) {
                          const int errnum = set_limit(RLIMIT_FSIZE, plan.file_size_limit);
                          return errnum != 0 ? errnum : set_limit(RLIMIT_STACK, plan.stack_limit);
                        }};
const ChildStep kFixLayout{"personality", fix_layout};

// What the child was doing when it gave up, reported through a
// close-on-exec pipe that stays silent when exec succeeds. The name is a
// string literal, at the same address in the parent after fork.
struct Report {
  const char* step;
  int errnum;
};

// The command, its environment and the plan, owned together so that the
// plan's pointers stay valid until the child has started.
struct Start {
  std::vector<std::string> command;
  std::vector<std::string> environment;
  ChildPlan plan;
  std::vector<ChildStep> steps;
};

void prepare(const RunRequest& request, int err_fd, const std::optional<ChildStep>& err_step,
             Start& start) {
  start.command = request.command;
  if (request.program_name) start.command.front() = *request.program_name;
  ChildPlan& plan = start.plan;
  plan.exec_path = request.command.at(0).c_str();
  for (std::string& word : start.command) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  // The tests' own environment, less what the request sets anew.
  start.environment = request.environment;
  const auto is_replaced = [&](std::string_view variable) {
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    return std::any_of(start.environment.begin(), start.environment.end(),
                       [&](const std::string& added) { return added.starts_with(name); });
  };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!is_replaced(*variable)) plan.envp.push_back(*variable);
  }
  for (std::string& variable : start.environment) plan.envp.push_back(variable.data());
  plan.envp.push_back(nullptr);
  plan.directory = request.directory.c_str();
  plan.err_fd = err_fd;
  plan.umask = request.umask;
  plan.run_as = request.run_as;
  plan.file_size_limit = request.file_size_limit;
  plan.stack_limit = request.stack_limit;

  start.steps = {kRedirect};
  if (request.confinement != Confinement::none) {
    plan.confinement = plan_confinement(request);
    const std::vector<ChildStep> confine = confinement_steps(plan.confinement);
    start.steps.insert(start.steps.end(), confine.begin(), confine.end());
  }
  start.steps.push_back(kUmask);
  if (request.run_as) {
    start.steps.insert(start.steps.end(), std::begin(kDropIdentity), std::end(kDropIdentity));
  }
  start.steps.push_back(kChangeDirectory);
  if (err_step) start.steps.push_back(*err_step);
  start.steps.push_back(kLimits);
  if (request.fixed_layout) start.steps.push_back(kFixLayout);
}

[[noreturn]] void run_child(const Start& start, int status_fd) {
  Report report{"exec", 0};
  for (const ChildStep& step : start.steps) {
    if (const int errnum = step.action(start.plan); errnum != 0) {
      report = {step.name, errnum};
      break;
    }
  }
  if (report.errnum == 0) {
    ::execve(start.plan.exec_path, start.plan.argv.data(), start.plan.envp.data());
    report.errnum = errno;
  }
  (void)!::write(status_fd, &report, sizeof report);
  ::_exit(127);
}

int open_or_throw(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return fd;
}

struct Child {
  pid_t pid = -1;
  std::string setup_failure;
};

// Forks and starts the command; returns once it runs, or has given up.
Child start_child(const RunRequest& request, int err_fd, const std::optional<ChildStep>& err_step) {
  Start start;
  prepare(request, err_fd, err_step, start);
  const int in_fd = open_or_throw("/dev/null", O_RDONLY);
  const int out_fd =
      open_or_throw(request.capture_directory / "stdout", O_RDWR | O_CREAT | O_TRUNC);
  start.plan.in_fd = in_fd;
  start.plan.out_fd = out_fd;
  const std::array<int, 2> status = make_pipe();

  const pid_t pid = ::fork();
  if (pid == 0) run_child(start, status[1]);
  const int fork_errno = errno;
  for (const int fd : {in_fd, out_fd, status[1]}) ::close(fd);
  if (pid < 0) {
    ::close(status[0]);
    throw std::system_error(fork_errno, std::generic_category(), "fork");
  }
  Report report{};
  ssize_t got;
  do {
    got = ::read(status[0], &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  Child child{pid, {}};
  if (got == static_cast<ssize_t>(sizeof report)) {
    child.setup_failure =
        std::string(report.step) + ": " + std::generic_category().message(report.errnum);
  }
  return child;
}

RunResult reap(const Child& child, const RunRequest& request) {
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  RunResult result;
  if (!child.setup_failure.empty()) {
    result.setup_failure = child.setup_failure;
    return result;
  }
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.out = testing_support::read_file(request.capture_directory / "stdout");
  return result;
}

}  // namespace

RunResult run(const RunRequest& request) {
  const std::unique_ptr<ErrorChannel> channel = make_error_channel(request);
  const Child child = start_child(request, channel->child_end(), channel->child_step());
  channel->close_child_end();
  if (child.setup_failure.empty()) channel->while_running(child.pid);
  RunResult result = reap(child, request);
  if (result.setup_failure.empty()) channel->read_back(result);
  return result;
}

SharedRun run_sharing_standard_error(const std::vector<RunRequest>& requests) {
  const std::array<int, 2> ends = make_pipe();
  std::vector<Child> children;
  children.reserve(requests.size());
  for (const RunRequest& request : requests) {
    children.push_back(start_child(request, ends[1], std::nullopt));
  }
  ::close(ends[1]);
  SharedRun shared;
  for (const std::string& piece : read_to_end(ends[0])) shared.err += piece;
  ::close(ends[0]);
  for (std::size_t i = 0; i < children.size(); ++i) {
    shared.results.push_back(reap(children[i], requests[i]));
  }
  return shared;
}

}  // namespace blackbox

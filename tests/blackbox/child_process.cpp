#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "feature.h"
#include "platform.h"
#include "read_file.h"
#include "standard_error.h"
#include "support/retry_after_signal.h"

// POSIX defines environ but no header must declare it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace blackbox {
namespace {

int result_of(int status) { return status == 0 ? 0 : errno; }

const RunRequest& settings(const ChildPlan& plan) { return *plan.request; }

bool always(const RunRequest& /*request*/) { return true; }

// A step of the child's set-up and the settings that ask for it; or a row
// that stands for several steps, which it gives for the request.
struct SetupStep {
  ChildStep step = {};
  bool (*asked)(const RunRequest& request) = always;
  std::vector<ChildStep> (*steps)(const RunRequest& request, ChildPlan& plan) = nullptr;
  int limit = -1;  // the resource whose limit the step sets, if it sets one
};

// The row of a resource limit, named for the failure it may report.
template <int Resource>
constexpr SetupStep limit_row(const char* name) {
  return {.step = {name,
                   [](const ChildPlan& plan) {
                     const rlim_t value = settings(plan).limits.find(Resource)->second;
                     const rlimit bound{value, value};
                     return result_of(::setrlimit(Resource, &bound));
                   }},
          .asked = [](const RunRequest& r) { return r.limits.contains(Resource); },
          .limit = Resource};
}

// The platform's steps for each facility the request needs that the child
// takes steps for, in kFacilities' order.
std::vector<ChildStep> facility_steps(const RunRequest& request, ChildPlan& plan) {
  std::vector<ChildStep> steps;
  for (const Feature feature : needed_by(request)) {
    if (!facility(feature).in_child) continue;
    const std::vector<ChildStep> more = child_steps_for(feature, request, plan);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  return steps;
}

// Every step a child may take, in the order it takes them: a new setting
// the child applies is a row here.
const SetupStep kSetupSteps[] = {
    {{"redirect standard streams",
      [](const ChildPlan& plan) {
        if (::dup2(plan.in_fd, STDIN_FILENO) < 0 || ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
            (plan.err_fd >= 0 && ::dup2(plan.err_fd, STDERR_FILENO) < 0)) {
          return errno;
        }
        return 0;
      }}},
    // A service's start, or setsid(1)'s: the first terminal the child opens
    // without O_NOCTTY becomes its controlling terminal.
    {{"setsid", [](const ChildPlan&) { return ::setsid() < 0 ? errno : 0; }},
     [](const RunRequest& r) { return r.new_session; }},
    // Before chdir, so that the child enters what the facilities mount there.
    {.steps = facility_steps},
    {{"umask",
      [](const ChildPlan& plan) {
        ::umask(settings(plan).umask);
        return 0;
      }}},
    {{"setgroups", [](const ChildPlan&) { return result_of(::setgroups(0, nullptr)); }},
     [](const RunRequest& r) { return r.run_as.has_value(); }},
    {{"setgid",
      [](const ChildPlan& plan) { return result_of(::setgid(settings(plan).run_as->gid)); }},
     [](const RunRequest& r) { return r.run_as.has_value(); }},
    {{"setuid",
      [](const ChildPlan& plan) { return result_of(::setuid(settings(plan).run_as->uid)); }},
     [](const RunRequest& r) { return r.run_as.has_value(); }},
    {{"chdir",
      [](const ChildPlan& plan) { return result_of(::chdir(settings(plan).directory.c_str())); }}},
    // In the directory and as the final user: a file it opens is that user's.
    {kOpenReadmeForAppending,
     [](const RunRequest& r) { return r.standard_error == StandardError::appended_to_readme; }},
    limit_row<RLIMIT_FSIZE>("RLIMIT_FSIZE"),
    limit_row<RLIMIT_STACK>("RLIMIT_STACK"),
    limit_row<RLIMIT_CPU>("RLIMIT_CPU"),
    // After every step that opens a descriptor: at 0, only a fully static
    // program starts.
    limit_row<RLIMIT_NOFILE>("RLIMIT_NOFILE"),
    // Last: nothing after it may open a descriptor in their place.
    {{"close standard descriptors",
      [](const ChildPlan& plan) {
        for (const int fd : settings(plan).closed_descriptors) {
          if (::close(fd) != 0) return errno;
        }
        return 0;
      }},
     [](const RunRequest& r) { return !r.closed_descriptors.empty(); }},
};

// A limit no row sets would be dropped without a word.
void expect_a_row_for_each_limit(const RunRequest& request) {
  for (const auto& [resource, value] : request.limits) {
    if (std::none_of(
            std::begin(kSetupSteps), std::end(kSetupSteps),
            [resource = resource](const SetupStep& row) { return row.limit == resource; })) {
      throw std::invalid_argument("resource " + std::to_string(resource) +
                                  ": a limit without a row in kSetupSteps");
    }
  }
}

// What the child was doing when it gave up, reported through a
// close-on-exec pipe that stays silent when exec succeeds. The names are
// string literals, at the same addresses in the parent after fork.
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

void prepare(const RunRequest& request, int err_fd, Start& start) {
  start.command = request.command;
  if (request.program_name) start.command.front() = *request.program_name;
  ChildPlan& plan = start.plan;
  plan.request = &request;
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
  plan.err_fd = err_fd;
  expect_a_row_for_each_limit(request);
  for (const SetupStep& setup : kSetupSteps) {
    if (!setup.asked(request)) continue;
    if (setup.steps != nullptr) {
      const std::vector<ChildStep> steps = setup.steps(request, start.plan);
      start.steps.insert(start.steps.end(), steps.begin(), steps.end());
    } else {
      start.steps.push_back(setup.step);
    }
  }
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
Child start_child(const RunRequest& request, int err_fd) {
  Start start;
  prepare(request, err_fd, start);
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
  const ssize_t got = support::retry_after_signal(
      ssize_t{-1}, [&] { return ::read(status[0], &report, sizeof report); });
  ::close(status[0]);
  Child child{pid, {}};
  if (got == static_cast<ssize_t>(sizeof report)) {
    child.setup_failure = std::string(report.step) + ": ";
    child.setup_failure += std::generic_category().message(report.errnum);
  }
  return child;
}

// Kills the child once it has run longer than its limit. Stopped before
// the child is reaped, so that it never signals a process that took over
// the number.
class Watchdog {
 public:
  Watchdog(pid_t pid, std::chrono::seconds limit)
      : thread_([this, pid, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!stopped_.wait_for(lock, limit, [this] { return stop_; })) ::kill(pid, SIGKILL);
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// Waits for the child to end without reaping it.
void wait_for_exit(pid_t pid) {
  siginfo_t info{};
  (void)support::retry_after_signal(
      -1, [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
}

RunResult reap(const Child& child, const RunRequest& request) {
  int status = 0;
  rusage usage{};
  (void)support::retry_after_signal(pid_t{-1},
                                    [&] { return ::wait4(child.pid, &status, 0, &usage); });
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
  const Child child = start_child(request, channel->child_end());
  channel->close_child_end();
  {
    const Watchdog watchdog(child.pid, request.wall_time_limit);
    if (child.setup_failure.empty()) channel->while_running(child.pid);
    wait_for_exit(child.pid);
  }
  RunResult result = reap(child, request);
  if (result.setup_failure.empty()) channel->read_back(result);
  return result;
}

SharedRun run_sharing_standard_error(const std::vector<RunRequest>& requests) {
  const std::array<int, 2> ends = make_pipe();
  std::vector<Child> children;
  children.reserve(requests.size());
  for (RunRequest request : requests) {
    request.standard_error = StandardError::pipe;  // the shared one, given as is
    children.push_back(start_child(request, ends[1]));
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

// The settings the cases combine.
#include "settings.h"

#include <cstdlib>

#include "action_under_test.h"
#include "case_run.h"
#include "feature.h"
#include "programs.h"
#include "strace_log.h"

namespace blackbox {
namespace {

// Adds `option` to the ASAN_OPTIONS an instrumented action starts with: the
// tests' own, and what the request added before.
void add_sanitizer_option(RunRequest& request, const char* option) {
  if (!kActionSanitized) return;
  constexpr std::string_view kName = "ASAN_OPTIONS=";
  for (std::string& variable : request.environment) {
    if (variable.starts_with(kName)) {
      variable += std::string(":") + option;
      return;
    }
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
  const char* asan = std::getenv("ASAN_OPTIONS");
  request.environment.push_back(std::string(kName) + (asan != nullptr ? asan : "") + ":" + option);
}

}  // namespace

Setting standard_error(StandardError kind) {
  return [kind](RunRequest& request) { request.standard_error = kind; };
}

Setting full_pipe_with_room(std::size_t bytes) {
  return [bytes](RunRequest& request) {
    request.standard_error = StandardError::full_nonblocking_pipe;
    request.full_pipe_room = bytes;
  };
}

Setting confined(Confinement confinement) {
  return [confinement](RunRequest& request) { request.confinement = confinement; };
}

Setting needs(Feature feature) {
  return [feature](RunRequest& request) { request.needs.push_back(feature); };
}

Setting umask(mode_t mask) {
  return [mask](RunRequest& request) { request.umask = mask; };
}

Setting arguments(std::vector<std::string> words) {
  return [words = std::move(words)](RunRequest& request) {
    request.command.insert(request.command.end(), words.begin(), words.end());
  };
}

Setting needs_path(const char* path) {
  return [path](RunRequest& request) { request.needs_paths.emplace_back(path); };
}

Setting limit(int resource, rlim_t value) {
  return [resource, value](RunRequest& request) { request.limits[resource] = value; };
}

Setting file_size_limit(rlim_t bytes) {
  return both(limit(RLIMIT_FSIZE, bytes), standard_error(StandardError::pipe));
}

void limit_stack(RunRequest& request, rlim_t bytes) {
  request.needs.push_back(Feature::small_stack);
  if (kActionUnderQemu) {
    request.environment.push_back("QEMU_STACK_SIZE=" + std::to_string(bytes));
  } else {
    request.limits[RLIMIT_STACK] = bytes;
  }
}

Setting stack_limit(rlim_t bytes) {
  return [bytes](RunRequest& request) { limit_stack(request, bytes); };
}

Setting program_name(const std::string& name) {
  return [name](RunRequest& request) {
    if (kActionUnderQemu) {
      request.environment.push_back("QEMU_ARGV0=" + name);
    } else {
      request.program_name = name;
    }
  };
}

Setting cpu_time_bound() { return limit(RLIMIT_CPU, 3); }

Setting ends_within(std::chrono::seconds limit) {
  return [limit](RunRequest& request) { request.wall_time_limit = limit; };
}

Setting both(const Setting& first, const Setting& second) {
  return [first, second](RunRequest& request) {
    first(request);
    second(request);
  };
}

Setting under_strace(const Strace& options) {
  return [options](RunRequest& request) {
    request.needs.push_back(Feature::strace_injection);
    const fs::path log = request.capture_directory / kTraceLogName;
    write_file(log, "", 0666);  // the action's user writes it
    std::vector<std::string> tracer = {find_program("strace").value_or("strace"), "-qq", "-o",
                                       log.string()};
    switch (options.traced) {
      case Traced::readme:
        tracer.insert(tracer.end(),
                      {"-P", "README.md", "-P", (request.directory / "README.md").string()});
        break;
      case Traced::standard_error:
        tracer.insert(tracer.end(),
                      {"-P", (request.capture_directory / kCapturedErrorName).string()});
        break;
      case Traced::everything:
        break;
      case Traced::polls:
        // seccomp's filter works only with forks followed.
        tracer.insert(tracer.end(), {"-f", "--seccomp-bpf", "-e", "trace=poll,ppoll"});
        break;
    }
    for (const char* injection : options.inject) {
      if (injection != nullptr)
        tracer.insert(tracer.end(), {"-e", std::string("inject=") + injection});
    }
    request.command.insert(request.command.begin(), tracer.begin(), tracer.end());
    // LeakSanitizer cannot work under a tracer and would fail the run.
    add_sanitizer_option(request, "detect_leaks=0");
  };
}

Setting injected(const char* injection, const char* another) {
  return under_strace({.inject = {injection, another}});
}

Setting full_pipe_with(const char* injection) {
  return both(standard_error(StandardError::full_nonblocking_pipe),
              under_strace({.inject = {injection}, .traced = Traced::everything}));
}

Setting poll_fails() {
  return [](RunRequest& request) {
    if (kActionStartsWithoutDescriptors) {
      limit(RLIMIT_NOFILE, 0)(request);
    } else {
      under_strace({.inject = {"poll,ppoll:error=ENOMEM"}, .traced = Traced::polls})(request);
    }
  };
}

Setting poll_answers_invalid() {
  return [](RunRequest& request) {
    request.needs.push_back(Feature::macos_poll);
    const fs::path mark = request.capture_directory / kPollMarkName;
    write_file(mark, "", 0666);  // the action's user adds to it
    const std::string preload = "LD_PRELOAD=" + installed_action().poll_shim().string();
    const std::string told = "POLL_ANSWERS_INVALID_MARK=" + mark.string();
    if (kActionUnderQemu) {
      // Set for qemu itself, the host's loader would refuse the guest's library.
      request.environment.push_back("QEMU_SET_ENV=" + preload + "," + told);
    } else {
      request.environment.push_back(preload);
      request.environment.push_back(told);
    }
    // The sanitizers' runtime insists on being loaded first.
    add_sanitizer_option(request, "verify_asan_link_order=0");
  };
}

}  // namespace blackbox

#include "feature_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <sstream>
#include <string>

#include "action_under_test.h"
#include "child_process.h"
#include "platform.h"
#include "programs.h"
#include "scratch_directory.h"

namespace blackbox {
namespace {

constexpr std::array kFeatures = {Feature::unprivileged_user, Feature::mount_namespace,
                                  Feature::packet_pipe,       Feature::fixed_layout,
                                  Feature::strace_injection,  Feature::small_stack};

std::array<std::optional<std::string>, kFeatures.size()> g_missing;
bool g_probed = false;

// Starts `command` (a program found on PATH first) as the action would be
// started, with `arrange` applied; the reason it did not exit 0, if any.
template <typename Arrange>
std::optional<std::string> try_running(std::vector<std::string> command, Arrange arrange) {
  const std::optional<std::string> program = find_program(command.front());
  if (!program) return command.front() + " is not installed";
  command.front() = *program;
  const ScratchDirectory directory(::testing::TempDir(), unprivileged_identity());
  const ScratchDirectory captures(::testing::TempDir());
  RunRequest request;
  request.command = command;
  request.directory = directory.path();
  request.capture_directory = captures.path();
  arrange(request);
  const RunResult result = run(request);
  if (!result.setup_failure.empty()) return result.setup_failure;
  if (!result.exited || result.exit_status != 0) {
    return command.front() + " failed: " + (result.err.empty() ? "no message" : result.err);
  }
  return std::nullopt;
}

std::optional<std::string> probe(Feature feature) {
  switch (feature) {
    case Feature::unprivileged_user:
      if (::geteuid() != 0) return std::nullopt;  // the tests' own user is one
      return try_running({"true"}, [](RunRequest& r) { r.run_as = unprivileged_identity(); });
    case Feature::mount_namespace:
      return try_running({"true"}, [](RunRequest& r) { r.confinement = Confinement::full; });
    case Feature::packet_pipe: {
      std::array<int, 2> ends{};
      if (const int errnum = make_packet_pipe(ends); errnum != 0) {
        return "pipe2(O_DIRECT): " + std::generic_category().message(errnum);
      }
      ::close(ends[0]);
      ::close(ends[1]);
      return std::nullopt;
    }
    case Feature::fixed_layout:
      return try_running({"true"}, [](RunRequest& r) { r.fixed_layout = true; });
    case Feature::small_stack:
      // Measured: with QEMU_STACK_SIZE at 2 KiB the emulated action still
      // ran, where a real one cannot start; sizes that small are not kept.
      if (kActionUnderQemu) return "qemu user mode gives the guest more stack than a few KiB";
      return std::nullopt;
    case Feature::strace_injection:
      return try_running({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getppid:retval=1",
                          find_program("true").value_or("/bin/true")},
                         [](RunRequest& r) { r.run_as = unprivileged_identity(); });
  }
  return "unknown feature";
}

class FeatureProbe : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ostringstream log;
    log << "optional facilities:";
    for (std::size_t i = 0; i < kFeatures.size(); ++i) {
      g_missing[i] = probe(kFeatures[i]);
      log << "\n  " << feature_name(kFeatures[i]) << ": "
          << (g_missing[i] ? "missing, " + *g_missing[i] : std::string("available"));
    }
    g_probed = true;
    std::cout << log.str() << std::endl;
  }
};

[[maybe_unused]] ::testing::Environment* const kProbe =
    ::testing::AddGlobalTestEnvironment(new FeatureProbe);

}  // namespace

const char* feature_name(Feature feature) {
  switch (feature) {
    case Feature::unprivileged_user:
      return "unprivileged user";
    case Feature::mount_namespace:
      return "mount namespace";
    case Feature::packet_pipe:
      return "packet pipe";
    case Feature::fixed_layout:
      return "fixed address-space layout";
    case Feature::strace_injection:
      return "strace injection";
    case Feature::small_stack:
      return "small stack limit";
  }
  return "?";
}

const std::optional<std::string>& why_missing(Feature feature) {
  static const std::optional<std::string> kNotProbed = "not probed yet";
  if (!g_probed) return kNotProbed;
  for (std::size_t i = 0; i < kFeatures.size(); ++i) {
    if (kFeatures[i] == feature) return g_missing[i];
  }
  return kNotProbed;
}

std::vector<Feature> needed_by(const RunRequest& request) {
  std::vector<Feature> needed = request.needs;
  if (request.run_as) needed.push_back(Feature::unprivileged_user);
  if (request.confinement != Confinement::none) needed.push_back(Feature::mount_namespace);
  if (request.standard_error == StandardError::packet_pipe) needed.push_back(Feature::packet_pipe);
  if (request.fixed_layout) needed.push_back(Feature::fixed_layout);
  return needed;
}

std::optional<std::string> missing_for(const RunRequest& request) {
  for (const Feature feature : needed_by(request)) {
    if (const std::optional<std::string>& why = why_missing(feature)) {
      return std::string(feature_name(feature)) + " is not available here: " + *why;
    }
  }
  return std::nullopt;
}

}  // namespace blackbox

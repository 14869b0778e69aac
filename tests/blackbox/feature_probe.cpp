#include "feature_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "action_under_test.h"
#include "child_process.h"
#include "platform.h"
#include "programs.h"
#include "scratch_directory.h"

namespace blackbox {
namespace {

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

std::optional<std::string> probe_unprivileged_user() {
  if (::geteuid() != 0) return std::nullopt;  // the tests' own user is one
  return try_running({"true"}, [](RunRequest& r) { r.run_as = unprivileged_identity(); });
}

std::optional<std::string> probe_mount_namespace() {
  return try_running({"true"}, [](RunRequest& r) { r.confinement = Confinement::full; });
}

std::optional<std::string> probe_packet_pipe() {
  std::array<int, 2> ends{};
  if (const int errnum = make_packet_pipe(ends); errnum != 0) {
    return "pipe2(O_DIRECT): " + std::generic_category().message(errnum);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  return std::nullopt;
}

std::optional<std::string> probe_fixed_layout() {
  return try_running({"true"}, [](RunRequest& r) { r.fixed_layout = true; });
}

std::optional<std::string> probe_strace_injection() {
  return try_running({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getppid:retval=1",
                      find_program("true").value_or("/bin/true")},
                     [](RunRequest& r) { r.run_as = unprivileged_identity(); });
}

std::optional<std::string> probe_small_stack() {
  // Measured: with QEMU_STACK_SIZE at 2 KiB the emulated action still ran,
  // where a real one cannot start; sizes that small are not kept.
  if (kActionUnderQemu) return "qemu user mode gives the guest more stack than a few KiB";
  return std::nullopt;
}

// A property of the build: without a dynamic symbol table, a fully static
// action's frames are bare addresses.
std::optional<std::string> probe_named_frames() {
  if (kTraceNamesFunctions) return std::nullopt;
  return std::string("a fully static build's trace names no functions");
}

struct FeatureRow {
  Feature feature;
  const char* name;
  std::optional<std::string> (*probe)();
};

const FeatureRow kFeatures[] = {
    {Feature::unprivileged_user, "unprivileged user", probe_unprivileged_user},
    {Feature::mount_namespace, "mount namespace", probe_mount_namespace},
    {Feature::packet_pipe, "packet pipe", probe_packet_pipe},
    {Feature::fixed_layout, "fixed address-space layout", probe_fixed_layout},
    {Feature::strace_injection, "strace injection", probe_strace_injection},
    {Feature::small_stack, "small stack limit", probe_small_stack},
    {Feature::named_frames, "named frames", probe_named_frames},
};

std::array<std::optional<std::string>, std::size(kFeatures)> g_missing;
bool g_probed = false;

const FeatureRow& row_of(Feature feature) {
  for (const FeatureRow& row : kFeatures) {
    if (row.feature == feature) return row;
  }
  throw std::invalid_argument("a feature without a row in kFeatures");
}

class FeatureProbe : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ostringstream log;
    log << "optional facilities:";
    for (std::size_t i = 0; i < std::size(kFeatures); ++i) {
      g_missing[i] = kFeatures[i].probe();
      log << "\n  " << kFeatures[i].name << ": "
          << (g_missing[i] ? "missing, " + *g_missing[i] : std::string("available"));
    }
    g_probed = true;
    std::cout << log.str() << std::endl;
  }
};

[[maybe_unused]] ::testing::Environment* const kProbe =
    ::testing::AddGlobalTestEnvironment(new FeatureProbe);

}  // namespace

const std::optional<std::string>& why_missing(Feature feature) {
  static const std::optional<std::string> kNotProbed = "not probed yet";
  if (!g_probed) return kNotProbed;
  return g_missing[static_cast<std::size_t>(&row_of(feature) - kFeatures)];
}

std::optional<std::string> missing_for(const RunRequest& request) {
  for (const Feature feature : needed_by(request)) {
    if (const std::optional<std::string>& why = why_missing(feature)) {
      return std::string(row_of(feature).name) + " is not available here: " + *why;
    }
  }
  for (const std::filesystem::path& path : request.needs_paths) {
    if (!std::filesystem::exists(path)) return path.string() + " does not exist on this system";
  }
  return std::nullopt;
}

}  // namespace blackbox

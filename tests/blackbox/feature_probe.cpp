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

std::optional<std::string> try_running(std::vector<std::string> command,
                                       const std::function<void(RunRequest&)>& arrange) {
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

namespace {

std::optional<std::string> probe_unprivileged_user() {
  if (::geteuid() != 0) return std::nullopt;  // the tests' own user is one
  return try_running({"true"}, [](RunRequest& r) { r.run_as = unprivileged_identity(); });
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

// The facilities every platform shares; the platform's own follow them.
const FeatureRow kSharedFeatures[] = {
    {Feature::unprivileged_user, "unprivileged user", probe_unprivileged_user},
    {Feature::strace_injection, "strace injection", probe_strace_injection},
    {Feature::small_stack, "small stack limit", probe_small_stack},
    {Feature::named_frames, "named frames", probe_named_frames},
};

std::vector<FeatureRow> all_features() {
  std::vector<FeatureRow> rows(std::begin(kSharedFeatures), std::end(kSharedFeatures));
  for (const PlatformFeature& row : kPlatformFeatures) {
    rows.push_back({row.feature, row.name, row.probe});
  }
  return rows;
}

const std::vector<FeatureRow> kFeatures = all_features();
std::vector<std::optional<std::string>> g_missing(kFeatures.size());
bool g_probed = false;

std::size_t index_of(Feature feature) {
  for (std::size_t i = 0; i < kFeatures.size(); ++i) {
    if (kFeatures[i].feature == feature) return i;
  }
  throw std::invalid_argument("a feature without a row");
}

class FeatureProbe : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ostringstream log;
    log << "optional facilities:";
    for (std::size_t i = 0; i < kFeatures.size(); ++i) {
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
  return g_missing[index_of(feature)];
}

std::optional<std::string> missing_for(const RunRequest& request) {
  for (const Feature feature : needed_by(request)) {
    if (const std::optional<std::string>& why = why_missing(feature)) {
      return std::string(kFeatures[index_of(feature)].name) + " is not available here: " + *why;
    }
  }
  for (const std::filesystem::path& path : request.needs_paths) {
    if (!std::filesystem::exists(path)) return path.string() + " does not exist on this system";
  }
  return std::nullopt;
}

}  // namespace blackbox

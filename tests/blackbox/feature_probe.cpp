// Each facility of kFacilities probed once, before the first case, and what
// a case lacks of them.
#include "feature_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "feature.h"
#include "temporary_directory.h"
#include "unprivileged_identity.h"

namespace blackbox {

std::optional<std::string> try_running(std::vector<std::string> command,
                                       const std::function<void(RunRequest&)>& arrange) {
  const std::optional<std::string> program = find_program(command.front());
  if (!program) return command.front() + " is not installed";
  command.front() = *program;
  const testing_support::TemporaryDirectory directory(::testing::TempDir(),
                                                      unprivileged_identity());
  const testing_support::TemporaryDirectory captures(::testing::TempDir());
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

std::optional<std::string> g_missing[std::size(kFacilities)];
bool g_probed = false;

std::size_t index_of(Feature feature) {
  return static_cast<std::size_t>(&facility(feature) - std::begin(kFacilities));
}

class FeatureProbe : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ostringstream log;
    log << "optional facilities:";
    for (std::size_t i = 0; i < std::size(kFacilities); ++i) {
      g_missing[i] = kFacilities[i].probe();
      log << "\n  " << kFacilities[i].name << ": "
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
      return std::string(facility(feature).name) + " is not available here: " + *why;
    }
  }
  for (const std::filesystem::path& path : request.needs_paths) {
    if (!std::filesystem::exists(path)) return path.string() + " does not exist on this system";
  }
  return std::nullopt;
}

}  // namespace blackbox

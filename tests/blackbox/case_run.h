// One case's run of the action: its own directory and captures, the
// request made from its settings, and the files it leaves.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "feature_probe.h"
#include "settings.h"
#include "strace_log.h"
#include "temporary_directory.h"
#include "unprivileged_identity.h"

namespace blackbox {

namespace fs = std::filesystem;

// A copy of the executable in a world-readable place: the build tree may sit
// below a folder the unprivileged user cannot enter. Made once.
class InstalledAction {
 public:
  InstalledAction();
  [[nodiscard]] const fs::path& area() const { return area_.path(); }
  [[nodiscard]] const std::vector<std::string>& command() const { return command_; }
  // The copy of the library that makes poll answer as macOS's, or an empty
  // path where the build has none.
  [[nodiscard]] const fs::path& poll_shim() const { return poll_shim_; }

 private:
  testing_support::TemporaryDirectory area_;
  std::vector<std::string> command_;
  fs::path poll_shim_;
};

const InstalledAction& installed_action();

void write_file(const fs::path& path, std::string_view text, mode_t mode);
// The permission bits, set-user-ID and the like included.
mode_t mode_of(const fs::path& path);

// What a directory holds, one line an entry, for comparing before and after.
std::string snapshot(const fs::path& dir);
// The names in a directory, sorted.
std::vector<std::string> names_in(const fs::path& dir);

void make_readme_a_directory(const fs::path& dir);
void link_readme_to(const fs::path& dir, const char* target);

// The run of one case: a fresh directory for the action (the unprivileged
// user's, when there is one) and one for what it leaves on its streams.
struct CaseRun {
  testing_support::TemporaryDirectory directory{installed_action().area(), unprivileged_identity()};
  testing_support::TemporaryDirectory captures{installed_action().area()};

  // What a case put in the directory belongs to the user the action runs as,
  // so only the permission bits the case chose stand in its way.
  void arrange(const std::function<void(const fs::path&)>& setup) const;
  // The request to start the action in the directory, with `setting` applied.
  [[nodiscard]] RunRequest request(const Setting& setting = {}) const;
  // What strace logged, when the case ran under it.
  [[nodiscard]] std::optional<std::string> trace_log() const;
};

// A case that needs a facility this machine lacks is skipped, naming it.
#define SKIP_IF_MISSING(request)                                               \
  do {                                                                         \
    if (const auto why = blackbox::missing_for(request)) GTEST_SKIP() << *why; \
  } while (false)

}  // namespace blackbox

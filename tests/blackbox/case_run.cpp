// The directories and files of a case.
#include "case_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "action_under_test.h"
#include "read_file.h"

namespace blackbox {

using testing_support::read_file;

InstalledAction::InstalledAction() : area_(::testing::TempDir()) {
  const fs::path copy = area_.path() / "write_a_readme";
  fs::copy_file(kActionPath, copy);
  fs::permissions(copy, fs::perms(0755));
  for (const char* const* word = kActionLauncher; *word != nullptr; ++word) {
    command_.emplace_back(*word);
  }
  command_.push_back(copy.string());
  if (*kPollShimPath != '\0') {
    poll_shim_ = area_.path() / fs::path(kPollShimPath).filename();
    fs::copy_file(kPollShimPath, poll_shim_);
    fs::permissions(poll_shim_, fs::perms(0755));
  }
}

const InstalledAction& installed_action() {
  static const InstalledAction action;
  return action;
}

void write_file(const fs::path& path, std::string_view text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms(mode));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::ostringstream line;
    line << std::oct << st.st_mode << ' ';
    if (entry.is_symlink()) {
      line << "-> " << fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      line << '"' << read_file(entry.path()) << '"';
    } else if (entry.is_directory()) {
      line << "dir of " << std::distance(fs::directory_iterator(entry.path()), {});
    }
    entries[entry.path().filename().string()] = line.str();
  }
  std::string all;
  for (const auto& [name, line] : entries) all.append(name).append(" ").append(line) += '\n';
  return all;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_readme_a_directory(const fs::path& dir) { fs::create_directory(dir / "README.md"); }

void link_readme_to(const fs::path& dir, const char* target) {
  fs::create_symlink(target, dir / "README.md");
}

void CaseRun::arrange(const std::function<void(const fs::path&)>& setup) const {
  if (!setup) return;
  setup(directory.path());
  const auto identity = unprivileged_identity();
  if (!identity) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), identity->uid, identity->gid), 0) << entry.path();
  }
}

RunRequest CaseRun::request(const Setting& setting) const {
  RunRequest request;
  request.command = installed_action().command();
  request.directory = directory.path();
  request.capture_directory = captures.path();
  request.run_as = unprivileged_identity();
  if (setting) setting(request);
  return request;
}

std::optional<std::string> CaseRun::trace_log() const {
  const fs::path log = captures.path() / kTraceLogName;
  if (!fs::exists(log)) return std::nullopt;
  return read_file(log);
}

}  // namespace blackbox

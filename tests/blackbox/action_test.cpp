// Black-box cases: the real executable, started in a fresh directory per
// case, judged by the directory afterwards, its standard streams and its exit
// status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "action_under_test.h"
#include "child_process.h"
#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using blackbox::Confinement;
using blackbox::RunResult;
using blackbox::ScratchDirectory;

constexpr std::string_view kReportLine = "i did something!\n";
constexpr std::string_view kContent = "# Readme";

// A copy of the executable in a world-readable place: the build tree may sit
// below a folder the unprivileged user cannot enter.
class InstalledAction {
 public:
  InstalledAction() : area_(::testing::TempDir()) {
    const fs::path copy = area_.path() / "write_a_readme";
    fs::copy_file(kActionPath, copy);
    fs::permissions(copy, fs::perms(0755));
    for (const char* const* word = kActionLauncher; *word != nullptr; ++word) {
      command_.emplace_back(*word);
    }
    command_.push_back(copy.string());
  }
  const fs::path& area() const { return area_.path(); }
  const std::vector<std::string>& command() const { return command_; }

 private:
  ScratchDirectory area_;
  std::vector<std::string> command_;
};

const InstalledAction& installed_action() {
  static const InstalledAction action;
  return action;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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

// What a directory holds, one line an entry, for comparing before and after.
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

struct CaseRun {
  ScratchDirectory directory{installed_action().area(), blackbox::unprivileged_identity()};
  ScratchDirectory captures{installed_action().area()};

  // What a case put in the directory belongs to the user the action runs as,
  // so only the permission bits the case chose stand in its way.
  void arrange(const std::function<void(const fs::path&)>& setup) const {
    if (!setup) return;
    setup(directory.path());
    const auto identity = blackbox::unprivileged_identity();
    if (!identity) return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), identity->uid, identity->gid), 0) << entry.path();
    }
  }

  RunResult start(std::vector<std::string> arguments = {}, mode_t umask = 022,
                  Confinement confinement = Confinement::none) const {
    blackbox::RunRequest request;
    request.command = installed_action().command();
    request.command.insert(request.command.end(), arguments.begin(), arguments.end());
    request.directory = directory.path();
    request.capture_directory = captures.path();
    request.umask = umask;
    request.run_as = blackbox::unprivileged_identity();
    request.confinement = confinement;
    return blackbox::run(request);
  }
};

void expect_success(const RunResult& result) {
  ASSERT_EQ(result.setup_failure, "");
  EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, kReportLine);
  EXPECT_EQ(result.out, "");
}

// The report line, then "panic: " and the error text, an empty line, and a
// trace of numbered frames, main among them where the binary has names.
void expect_panic(const RunResult& result, const std::string& error_text) {
  ASSERT_EQ(result.setup_failure, "");
  EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  const std::string head = std::string(kReportLine) + "panic: " + error_text + "\n\n";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;

  // Each line: "#", the frame's number counting from 0, a space, then what
  // is known of the frame.
  std::istringstream trace(result.err.substr(head.size()));
  int frames = 0;
  bool names_main = false;
  for (std::string line; std::getline(trace, line); ++frames) {
    // Appended piecewise: GCC 12 warns wrongly on "#" + std::string.
    std::string number(1, '#');
    number.append(std::to_string(frames)).push_back(' ');
    ASSERT_TRUE(line.starts_with(number) && line.size() > number.size() &&
                line[number.size()] != ' ')
        << "not frame " << frames << ": " << line;
    names_main = names_main || line.substr(number.size()).starts_with("main+0x");
  }
  EXPECT_GE(frames, 1) << "no trace after the empty line";
  EXPECT_TRUE(result.err.ends_with('\n'));
  if (kTraceNamesFunctions) {
    EXPECT_TRUE(names_main) << result.err;
  }
}

// ---- Runs that write the file -------------------------------------------

struct SuccessCase {
  const char* name;
  std::function<void(const fs::path&)> arrange;
  std::vector<std::string> arguments;
  mode_t umask;
  const char* written;  // the file that must hold the content
  mode_t expected_mode;
  std::vector<std::string> expected_names;  // the directory afterwards
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class WritesReadme : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(WritesReadme, FileStreamsAndStatus) {
  const SuccessCase& c = GetParam();
  const CaseRun run;
  run.arrange(c.arrange);

  expect_success(run.start(c.arguments, c.umask));

  const fs::path written = run.directory.path() / c.written;
  EXPECT_EQ(read_file(written), kContent);
  EXPECT_EQ(mode_of(written), c.expected_mode);
  EXPECT_EQ(names_in(run.directory.path()), c.expected_names);
}

std::vector<std::string> many_arguments() {
  std::vector<std::string> words = {"--help", "-o", "other.md", "", "README.md", "a b"};
  words.resize(300, "x");
  return words;
}

void link_readme_to(const fs::path& dir, const char* target) {
  fs::create_symlink(target, dir / "README.md");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritesReadme,
    ::testing::Values(
        SuccessCase{"CreatesMissingFile", {}, {}, 022, "README.md", 0644, {"README.md"}},
        SuccessCase{"NewFileBitsFollowUmask0", {}, {}, 0, "README.md", 0666, {"README.md"}},
        SuccessCase{"NewFileBitsFollowUmask077", {}, {}, 077, "README.md", 0600, {"README.md"}},
        SuccessCase{"ReplacesLongerTextKeepingBits",
                    [](const fs::path& dir) {
                      write_file(dir / "README.md", "# An older readme\n\nmuch longer\n", 0640);
                    },
                    {},
                    022,
                    "README.md",
                    0640,
                    {"README.md"}},
        SuccessCase{"ReplacesItsOwnOutput",
                    [](const fs::path& dir) { write_file(dir / "README.md", kContent, 0644); },
                    {},
                    077,
                    "README.md",
                    0644,
                    {"README.md"}},
        SuccessCase{
            "IgnoresArguments", {}, many_arguments(), 022, "README.md", 0644, {"README.md"}},
        SuccessCase{"FollowsLinkAndCreatesTarget",
                    [](const fs::path& dir) { link_readme_to(dir, "target.md"); },
                    {},
                    022,
                    "target.md",
                    0644,
                    {"README.md", "target.md"}},
        SuccessCase{"FollowsLinkToExistingTarget",
                    [](const fs::path& dir) {
                      write_file(dir / "target.md", "older and longer target\n", 0600);
                      link_readme_to(dir, "target.md");
                    },
                    {},
                    022,
                    "target.md",
                    0600,
                    {"README.md", "target.md"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritesReadmeTwice, SecondRunLeavesTheSameFile) {
  const CaseRun run;
  expect_success(run.start());
  const std::string after_one = snapshot(run.directory.path());
  expect_success(run.start());
  EXPECT_EQ(snapshot(run.directory.path()), after_one);
  EXPECT_EQ(read_file(run.directory.path() / "README.md"), kContent);
}

TEST(WritesReadmeThroughLink, LinkStaysALink) {
  const CaseRun run;
  run.arrange([](const fs::path& dir) { link_readme_to(dir, "target.md"); });
  expect_success(run.start());
  EXPECT_TRUE(fs::is_symlink(run.directory.path() / "README.md"));
  EXPECT_EQ(fs::read_symlink(run.directory.path() / "README.md"), "target.md");
}

// ---- Runs that cannot write it --------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void(const fs::path&)> arrange;
  Confinement confinement;
  const char* error_text;
  bool directory_unchanged;  // false where the parent cannot see the result
  const char* requires_path = nullptr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PanicsWithoutReadme : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PanicsWithoutReadme, ReportsAndExitsWithTwo) {
  const FailureCase& c = GetParam();
  if (c.requires_path != nullptr && !fs::exists(c.requires_path)) {
    GTEST_SKIP() << c.requires_path << " does not exist on this system";
  }
  const CaseRun run;
  run.arrange(c.arrange);
  const std::string before = snapshot(run.directory.path());

  const RunResult result = run.start({}, 022, c.confinement);
  if (result.unsupported) {
    GTEST_SKIP() << "this kernel does not let the tests confine a directory: "
                 << result.setup_failure;
  }
  expect_panic(result, c.error_text);
  if (c.directory_unchanged) {
    EXPECT_EQ(snapshot(run.directory.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanicsWithoutReadme,
    ::testing::Values(
        FailureCase{"FileNotWritable",
                    [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0444); },
                    Confinement::none, "open README.md: permission denied", true},
        FailureCase{"ReadmeIsADirectory",
                    [](const fs::path& dir) { fs::create_directory(dir / "README.md"); },
                    Confinement::none, "open README.md: is a directory", true},
        FailureCase{"DirectoryRefusesNewFiles",
                    [](const fs::path& dir) { fs::permissions(dir, fs::perms(0555)); },
                    Confinement::none, "open README.md: permission denied", true},
        FailureCase{"LinkIntoMissingDirectory",
                    [](const fs::path& dir) { link_readme_to(dir, "missing/README.md"); },
                    Confinement::none, "open README.md: no such file or directory", true},
        FailureCase{"ReadOnlyFileSystem",
                    {},
                    Confinement::read_only,
                    "open README.md: read-only file system",
                    true},
        FailureCase{"ReadOnlyFileSystemKeepsOldFile",
                    [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0644); },
                    Confinement::read_only, "open README.md: read-only file system", true},
        FailureCase{"FileSystemFull",
                    {},
                    Confinement::full,
                    "write README.md: no space left on device",
                    false},
        FailureCase{"LinkToDevFull", [](const fs::path& dir) { link_readme_to(dir, "/dev/full"); },
                    Confinement::none, "write README.md: no space left on device", true,
                    "/dev/full"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

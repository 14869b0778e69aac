// Black-box cases: the real executable, started in a fresh directory per
// case, judged by the directory afterwards, its standard streams and its exit
// status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
using blackbox::RunRequest;
using blackbox::RunResult;
using blackbox::ScratchDirectory;
using blackbox::StandardError;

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

// How a case starts the action beyond its directory: limits, a tracer, a
// hostile standard error, another program name.
using Setting = std::function<void(RunRequest&)>;

Setting standard_error(StandardError kind) {
  return [kind](RunRequest& request) { request.standard_error = kind; };
}

// The limit binds every regular file the action writes, so standard error,
// which is captured in one, comes through a pipe instead.
Setting file_size_limit(rlim_t bytes) {
  return [bytes](RunRequest& request) {
    request.file_size_limit = bytes;
    request.standard_error = StandardError::packet_pipe;
  };
}

// Under qemu the limit would bind the emulator; it is told the guest's size.
void limit_stack(RunRequest& request, rlim_t bytes) {
  if (kActionUnderQemu) {
    request.environment.push_back("QEMU_STACK_SIZE=" + std::to_string(bytes));
  } else {
    request.stack_limit = bytes;
  }
}

Setting stack_limit(rlim_t bytes) {
  return [bytes](RunRequest& request) { limit_stack(request, bytes); };
}

Setting program_name(const char* name) {
  return [name](RunRequest& request) {
    if (kActionUnderQemu) {
      request.environment.push_back(std::string("QEMU_ARGV0=") + name);
    } else {
      request.program_name = name;
    }
  };
}

std::optional<std::string> find_program(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const fs::path candidate = fs::path(directory) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

constexpr const char* kTraceLogName = "strace.log";

// Runs the action under strace, which makes the first call named in
// `injection` on README.md (by name, or by a descriptor open on it) fail as
// the injection says, without making the call. Its log shows what it did.
Setting injected(const char* injection) {
  return [injection](RunRequest& request) {
    const std::optional<std::string> strace = find_program("strace");
    if (!strace) {
      request.unavailable = "strace is not installed";
      return;
    }
    const fs::path log = request.capture_directory / kTraceLogName;
    write_file(log, "", 0666);  // the action's user writes it
    std::vector<std::string> tracer = {*strace, "-qq",
                                       "-o",    log.string(),
                                       "-P",    "README.md",
                                       "-P",    (request.directory / "README.md").string(),
                                       "-e",    std::string("inject=") + injection};
    request.command.insert(request.command.begin(), tracer.begin(), tracer.end());
    // LeakSanitizer cannot work under a tracer and would fail the run.
    if (kActionSanitized) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
      const char* options = std::getenv("ASAN_OPTIONS");
      request.environment.push_back(std::string("ASAN_OPTIONS=") +
                                    (options != nullptr ? options : "") + ":detect_leaks=0");
    }
  };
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

  [[nodiscard]] RunRequest request(std::vector<std::string> arguments = {},
                                   mode_t umask = 022) const {
    RunRequest request;
    request.command = installed_action().command();
    request.command.insert(request.command.end(), arguments.begin(), arguments.end());
    request.directory = directory.path();
    request.capture_directory = captures.path();
    request.umask = umask;
    request.run_as = blackbox::unprivileged_identity();
    return request;
  }

  RunResult start(std::vector<std::string> arguments = {}, mode_t umask = 022) const {
    return blackbox::run(request(std::move(arguments), umask));
  }

  // What strace logged, when the case ran under it.
  [[nodiscard]] std::optional<std::string> trace_log() const {
    const fs::path log = captures.path() / kTraceLogName;
    if (!fs::exists(log)) return std::nullopt;
    return read_file(log);
  }
};

// A case whose setting cannot be had here is skipped, saying why.
#define SKIP_IF_UNAVAILABLE(result)                                                             \
  do {                                                                                          \
    if ((result).unsupported) {                                                                 \
      GTEST_SKIP() << "this system does not let the tests arrange the case: "                   \
                   << (result).setup_failure;                                                   \
    }                                                                                           \
    if ((result).exited && (result).exit_status == 1 && (result).err.starts_with("strace: ")) { \
      GTEST_SKIP() << "strace cannot trace here: " << (result).err;                             \
    }                                                                                           \
  } while (false)

void expect_injected(const CaseRun& run) {
  if (const std::optional<std::string> log = run.trace_log()) {
    EXPECT_NE(log->find("(INJECTED)"), std::string::npos) << "strace injected nothing:\n" << *log;
  }
}

// The action started, ran to its end and exited with `status`.
void expect_exit(const RunResult& result, int status) {
  ASSERT_EQ(result.setup_failure, "");
  EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_status, status) << result.err;
}

void expect_success(const RunResult& result, std::string_view expected_err = kReportLine) {
  expect_exit(result, 0);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.out, "");
}

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The report line, then "panic: " and the error text, an empty line, and a
// trace of numbered frames, one a line and free of control bytes, main among
// them where the binary has names.
void expect_panic(const RunResult& result, const std::string& error_text) {
  expect_exit(result, 2);
  EXPECT_EQ(result.out, "");
  const std::string head = std::string(kReportLine) + "panic: " + error_text + "\n\n";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;

  // Each line: "#", the frame's number counting from 0, a space, then what
  // is known of the frame.
  std::istringstream trace(result.err.substr(head.size()));
  int frames = 0;
  bool names_main = false;
  for (std::string line; std::getline(trace, line);) {
    if (line.starts_with("... ") && line.ends_with(" more frames")) {
      EXPECT_TRUE(trace.peek() == std::char_traits<char>::eof()) << "the count ends the trace";
      break;
    }
    // Appended piecewise: GCC 12 warns wrongly on "#" + std::string.
    std::string number(1, '#');
    number.append(std::to_string(frames++)).push_back(' ');
    ASSERT_TRUE(line.starts_with(number) && line.size() > number.size() &&
                line[number.size()] != ' ')
        << "not frame " << frames - 1 << ": " << line;
    EXPECT_EQ(std::count_if(line.begin(), line.end(), is_control_byte), 0) << line;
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
  std::function<void(const fs::path&)> arrange = {};
  std::vector<std::string> arguments = {};
  mode_t umask = 022;
  const char* written = "README.md";  // the file that must hold the content
  mode_t expected_mode = 0644;
  std::vector<std::string> expected_names = {"README.md"};  // the directory afterwards
  Setting setting = {};
  std::string expected_content = std::string(kContent);
  std::string expected_err = std::string(kReportLine);
  std::vector<std::string> expected_err_writes = {};  // with a packet pipe
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class WritesReadme : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(WritesReadme, FileStreamsAndStatus) {
  const SuccessCase& c = GetParam();
  const CaseRun run;
  run.arrange(c.arrange);
  RunRequest request = run.request(c.arguments, c.umask);
  if (c.setting) c.setting(request);

  const RunResult result = blackbox::run(request);
  SKIP_IF_UNAVAILABLE(result);
  expect_success(result, c.expected_err);
  if (!c.expected_err_writes.empty()) {
    EXPECT_EQ(result.err_writes, c.expected_err_writes);
  }
  expect_injected(run);

  const fs::path written = run.directory.path() / c.written;
  EXPECT_EQ(read_file(written), c.expected_content);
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
                    {"README.md", "target.md"}},
        // Standard error is README.md itself, appended to: the report line
        // lands after the content only if the file was written and closed
        // before it.
        SuccessCase{.name = "ReportLineFollowsTheClosedFile",
                    .setting = standard_error(StandardError::appended_to_readme),
                    .expected_content = std::string(kContent) + std::string(kReportLine),
                    .expected_err = ""},
        SuccessCase{.name = "ReportLineIsOneWrite",
                    .setting = standard_error(StandardError::packet_pipe),
                    .expected_err_writes = {std::string(kReportLine)}},
        SuccessCase{.name = "StandardErrorWithoutReader",
                    .setting = standard_error(StandardError::pipe_without_reader),
                    .expected_err = ""},
        SuccessCase{.name = "StandardErrorFullAndNonBlocking",
                    .setting = standard_error(StandardError::full_nonblocking_pipe)},
        SuccessCase{.name = "InterruptedOpenIsRetried",
                    .setting = injected("openat:error=EINTR:when=1")},
        SuccessCase{.name = "InterruptedWriteIsRetried",
                    .setting = injected("write:error=EINTR:when=1")}),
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
  std::function<void(const fs::path&)> arrange = {};
  const char* error_text;
  bool directory_unchanged = true;  // false where the file is left written or the parent cannot see
  Confinement confinement = Confinement::none;
  Setting setting = {};
  std::optional<std::string> leaves = {};  // what README.md holds afterwards
  bool report_readable = true;             // false where standard error has no reader
  const char* in_trace = nullptr;          // a text some frame must show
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
  RunRequest request = run.request();
  request.confinement = c.confinement;
  if (c.setting) c.setting(request);

  const RunResult result = blackbox::run(request);
  SKIP_IF_UNAVAILABLE(result);
  expect_injected(run);
  if (c.report_readable) {
    expect_panic(result, c.error_text);
  } else {
    expect_exit(result, 2);
  }
  if (c.in_trace != nullptr && kTraceNamesFunctions) {
    EXPECT_NE(result.err.find(c.in_trace), std::string::npos) << result.err;
  }
  if (c.directory_unchanged) {
    EXPECT_EQ(snapshot(run.directory.path()), before);
  }
  if (c.leaves) {
    EXPECT_EQ(read_file(run.directory.path() / "README.md"), *c.leaves);
  }
}

void make_readme_a_directory(const fs::path& dir) { fs::create_directory(dir / "README.md"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PanicsWithoutReadme,
    ::testing::Values(
        FailureCase{"FileNotWritable",
                    [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0444); },
                    "open README.md: permission denied"},
        // Writable but not readable: the file is opened for reading too.
        FailureCase{"FileWriteOnly",
                    [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0200); },
                    "open README.md: permission denied"},
        FailureCase{"ReadmeIsADirectory", make_readme_a_directory,
                    "open README.md: is a directory"},
        FailureCase{"DirectoryRefusesNewFiles",
                    [](const fs::path& dir) { fs::permissions(dir, fs::perms(0555)); },
                    "open README.md: permission denied"},
        FailureCase{"LinkIntoMissingDirectory",
                    [](const fs::path& dir) { link_readme_to(dir, "missing/README.md"); },
                    "open README.md: no such file or directory"},
        FailureCase{.name = "ReadOnlyFileSystem",
                    .error_text = "open README.md: read-only file system",
                    .confinement = Confinement::read_only},
        FailureCase{
            .name = "ReadOnlyFileSystemKeepsOldFile",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0644); },
            .error_text = "open README.md: read-only file system",
            .confinement = Confinement::read_only},
        FailureCase{.name = "FileSystemFull",
                    .error_text = "write README.md: no space left on device",
                    .directory_unchanged = false,
                    .confinement = Confinement::full},
        FailureCase{.name = "LinkToDevFull",
                    .arrange = [](const fs::path& dir) { link_readme_to(dir, "/dev/full"); },
                    .error_text = "write README.md: no space left on device",
                    .requires_path = "/dev/full"},
        FailureCase{
            .name = "FileSizeLimitZero",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "an older text\n", 0644); },
            .error_text = "write README.md: file too large",
            .directory_unchanged = false,
            .setting = file_size_limit(0),
            .leaves = ""},
        FailureCase{.name = "FileSizeLimitPartWay",
                    .error_text = "write README.md: file too large",
                    .directory_unchanged = false,
                    .setting = file_size_limit(3),
                    .leaves = "# R"},
        FailureCase{.name = "StandardErrorWithoutReader",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = standard_error(StandardError::pipe_without_reader),
                    .report_readable = false},
        FailureCase{.name = "StandardErrorFullAndNonBlocking",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = standard_error(StandardError::full_nonblocking_pipe)},
        FailureCase{.name = "SmallStack",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = stack_limit(rlim_t{40} * 1024)},
        // The loader names the executable after what it was started as.
        FailureCase{.name = "ControlBytesInProgramName",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = program_name("write\na\x1b[31mreadme\\"),
                    .in_trace = " (write\\x0aa\\x1b[31mreadme\\\\+0x"},
        FailureCase{.name = "WriteFailsWithIOError",
                    .error_text = "write README.md: input/output error",
                    .directory_unchanged = false,
                    .setting = injected("write:error=EIO:when=1"),
                    .leaves = ""},
        FailureCase{.name = "OpenFailsWithTooManyFiles",
                    .error_text = "open README.md: too many open files",
                    .setting = injected("openat:error=EMFILE:when=1")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stack -----------------------------------------------------------------

// How much more stack the failure path may take than the success path: the
// unwinder's frames, the loader's symbol search and the demangler's work.
// Sanitizers pad every frame, so an instrumented action is allowed twice that.
constexpr rlim_t kFailureStackBudget = rlim_t{kActionSanitized ? 16U : 8U} * 1024;

RunResult run_with_stack(rlim_t bytes, bool failing) {
  const CaseRun run;
  if (failing) run.arrange(make_readme_a_directory);
  RunRequest request = run.request();
  request.fixed_layout = true;  // so that a run takes the same stack each time
  limit_stack(request, bytes);
  return blackbox::run(request);
}

TEST(FailurePathStack, NeedsAtMostTheBudgetMoreThanSuccess) {
  // The smallest stack, to 1 KiB, on which the success path still runs.
  rlim_t fails = 1024;
  rlim_t runs = rlim_t{1024} * 1024;
  const RunResult on_a_mebibyte = run_with_stack(runs, false);
  if (on_a_mebibyte.unsupported) {
    GTEST_SKIP() << "cannot fix the address-space layout here: " << on_a_mebibyte.setup_failure;
  }
  ASSERT_EQ(on_a_mebibyte.exit_status, 0) << "does not run on 1 MiB of stack";
  while (runs - fails > 1024) {
    const rlim_t middle = (fails + runs) / 2 / 1024 * 1024;
    (run_with_stack(middle, false).exit_status == 0 ? runs : fails) = middle;
  }
  SCOPED_TRACE("the success path runs on " + std::to_string(runs / 1024) + " KiB");
  expect_panic(run_with_stack(runs + kFailureStackBudget, true), "open README.md: is a directory");
}

}  // namespace

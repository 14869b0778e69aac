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
#include "feature_probe.h"
#include "programs.h"
#include "read_file.h"
#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using blackbox::Confinement;
using blackbox::Feature;
using blackbox::RunRequest;
using blackbox::RunResult;
using blackbox::ScratchDirectory;
using blackbox::StandardError;
using testing_support::read_file;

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

// ---- How a case starts the action beyond its directory ----------------------

using Setting = std::function<void(RunRequest&)>;

Setting standard_error(StandardError kind) {
  return [kind](RunRequest& request) { request.standard_error = kind; };
}

// The limit binds every regular file the action writes, so standard error,
// which is captured in one, comes through a pipe instead.
Setting file_size_limit(rlim_t bytes) {
  return [bytes](RunRequest& request) {
    request.file_size_limit = bytes;
    request.standard_error = StandardError::pipe;
  };
}

// Under qemu the limit would bind the emulator; it is told the guest's size,
// which it does not keep below some kilobytes.
void limit_stack(RunRequest& request, rlim_t bytes) {
  request.needs.push_back(Feature::small_stack);
  if (kActionUnderQemu) {
    request.environment.push_back("QEMU_STACK_SIZE=" + std::to_string(bytes));
  } else {
    request.stack_limit = bytes;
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

Setting both(const Setting& first, const Setting& second) {
  return [first, second](RunRequest& request) {
    first(request);
    second(request);
  };
}

constexpr const char* kTraceLogName = "strace.log";

struct Strace {
  const char* inject = nullptr;  // as for strace -e inject=, nullptr: trace only
  // Only calls on README.md (by name, or by a descriptor open on it); false
  // traces standard error's calls too.
  bool only_readme = true;
};

// Runs the action under strace, which makes the calls the injection names
// fail as it says, without making them. Its log shows what it did.
Setting under_strace(Strace options) {
  return [options](RunRequest& request) {
    request.needs.push_back(Feature::strace_injection);
    const fs::path log = request.capture_directory / kTraceLogName;
    write_file(log, "", 0666);  // the action's user writes it
    std::vector<std::string> tracer = {blackbox::find_program("strace").value_or("strace"), "-qq",
                                       "-o", log.string()};
    if (options.only_readme) {
      tracer.insert(tracer.end(),
                    {"-P", "README.md", "-P", (request.directory / "README.md").string()});
    }
    if (options.inject != nullptr) {
      tracer.insert(tracer.end(), {"-e", std::string("inject=") + options.inject});
    }
    request.command.insert(request.command.begin(), tracer.begin(), tracer.end());
    // LeakSanitizer cannot work under a tracer and would fail the run.
    if (kActionSanitized) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
      const char* asan = std::getenv("ASAN_OPTIONS");
      request.environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                    ":detect_leaks=0");
    }
  };
}

Setting injected(const char* injection) { return under_strace({.inject = injection}); }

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

  [[nodiscard]] RunRequest request(const Setting& setting = {}) const {
    RunRequest request;
    request.command = installed_action().command();
    request.directory = directory.path();
    request.capture_directory = captures.path();
    request.run_as = blackbox::unprivileged_identity();
    if (setting) setting(request);
    return request;
  }

  // What strace logged, when the case ran under it.
  [[nodiscard]] std::optional<std::string> trace_log() const {
    const fs::path log = captures.path() / kTraceLogName;
    if (!fs::exists(log)) return std::nullopt;
    return read_file(log);
  }
};

// A case that needs a facility this machine lacks is skipped, naming it.
#define SKIP_IF_MISSING(request)                                               \
  do {                                                                         \
    if (const auto why = blackbox::missing_for(request)) GTEST_SKIP() << *why; \
  } while (false)

void expect_injected(const CaseRun& run, const RunRequest& request) {
  const std::optional<std::string> log = run.trace_log();
  if (!log) return;
  const bool injects =
      std::any_of(request.command.begin(), request.command.end(),
                  [](const std::string& word) { return word.starts_with("inject="); });
  if (injects) {
    EXPECT_NE(log->find("(INJECTED)"), std::string::npos) << "strace injected nothing:\n" << *log;
  }
}

// The action started, ran to its end and exited with `status`.
void expect_exit(const RunResult& result, int status) {
  ASSERT_EQ(result.setup_failure, "");
  EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_status, status) << result.err;
}

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_hex_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "... (module+0x1f)" or "(module+0x1f)" alone.
bool ends_in_module_and_offset(std::string_view frame) {
  const std::size_t offset = frame.rfind("+0x");
  const std::size_t open = frame.starts_with('(') ? 0 : frame.find(" (");
  return frame.ends_with(')') && offset != std::string_view::npos &&
         open != std::string_view::npos && open < offset &&
         is_hex_digits(frame.substr(offset + 3, frame.size() - offset - 4));
}

// The report line, then "panic: " and the error text, an empty line, and a
// trace of numbered frames, one a line and free of control bytes, each
// ending in its module and offset where the binary has names, main among
// them.
void expect_panic(const RunResult& result, const std::string& error_text) {
  expect_exit(result, 2);
  EXPECT_EQ(result.out, "");
  const std::string head = std::string(kReportLine) + "panic: " + error_text + "\n\n";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;

  std::istringstream trace(result.err.substr(head.size()));
  int frames = 0;
  bool names_main = false;
  for (std::string line; std::getline(trace, line);) {
    if (line.starts_with("... ") &&
        (line.ends_with(" more frames") || line == "... 1 more frame")) {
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
    const std::string rest = line.substr(number.size());
    if (kTraceNamesFunctions) {
      EXPECT_TRUE(ends_in_module_and_offset(rest)) << "no module and offset: " << line;
    }
    names_main = names_main || rest.starts_with("main+0x");
  }
  EXPECT_GE(frames, 1) << "no trace after the empty line";
  EXPECT_TRUE(result.err.ends_with('\n'));
  if (kTraceNamesFunctions) {
    EXPECT_TRUE(names_main) << result.err;
  }
}

// A wait for a full pipe that spins uses about the whole second the pipe is
// kept full; one that blocks, what starting takes: at most 0.15 s, measured
// under qemu and strace with every poll failing.
constexpr double kWaitCpuSeconds = 0.5;

// ---- Runs that write the file -----------------------------------------------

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
  const char* stays_link_to = nullptr;                // README.md is still this symbolic link
  int runs = 1;                                       // a second run must leave the same directory
  std::optional<double> max_cpu_seconds = {};
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class WritesReadme : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(WritesReadme, FileStreamsAndStatus) {
  const SuccessCase& c = GetParam();
  const CaseRun run;
  run.arrange(c.arrange);
  RunRequest request = run.request(c.setting);
  request.command.insert(request.command.end(), c.arguments.begin(), c.arguments.end());
  request.umask = c.umask;
  SKIP_IF_MISSING(request);

  std::optional<std::string> after_first;
  for (int i = 0; i < c.runs; ++i) {
    if (i > 0) after_first = snapshot(run.directory.path());
    const RunResult result = blackbox::run(request);
    expect_exit(result, 0);
    EXPECT_EQ(result.err, c.expected_err);
    EXPECT_EQ(result.out, "");
    if (!c.expected_err_writes.empty()) {
      EXPECT_EQ(result.err_writes, c.expected_err_writes);
    }
    if (c.max_cpu_seconds) {
      EXPECT_LT(result.cpu_seconds, *c.max_cpu_seconds);
    }
    expect_injected(run, request);
  }
  if (after_first) {
    EXPECT_EQ(snapshot(run.directory.path()), *after_first);
  }

  const fs::path written = run.directory.path() / c.written;
  EXPECT_EQ(read_file(written), c.expected_content);
  EXPECT_EQ(mode_of(written), c.expected_mode);
  EXPECT_EQ(names_in(run.directory.path()), c.expected_names);
  if (c.stays_link_to != nullptr) {
    EXPECT_TRUE(fs::is_symlink(run.directory.path() / "README.md"));
    EXPECT_EQ(fs::read_symlink(run.directory.path() / "README.md"), c.stays_link_to);
  }
}

std::vector<std::string> many_arguments() {
  std::vector<std::string> words = {"--help", "--version", "-o", "other.md",
                                    "",       "README.md", "a b"};
  words.resize(300, "x");
  return words;
}

void link_readme_to(const fs::path& dir, const char* target) {
  fs::create_symlink(target, dir / "README.md");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritesReadme,
    ::testing::Values(
        SuccessCase{.name = "CreatesMissingFile"},
        SuccessCase{.name = "NewFileBitsFollowUmask0", .umask = 0, .expected_mode = 0666},
        SuccessCase{.name = "NewFileBitsFollowUmask077", .umask = 077, .expected_mode = 0600},
        SuccessCase{.name = "ReplacesLongerTextKeepingBits",
                    .arrange =
                        [](const fs::path& dir) {
                          write_file(dir / "README.md", "# An older readme\n\nmuch longer\n", 0640);
                        },
                    .expected_mode = 0640},
        SuccessCase{
            .name = "ReplacesItsOwnOutput",
            .arrange = [](const fs::path& dir) { write_file(dir / "README.md", kContent, 0644); },
            .umask = 077},
        SuccessCase{.name = "SecondRunLeavesTheSameFile", .runs = 2},
        SuccessCase{.name = "IgnoresArguments", .arguments = many_arguments()},
        SuccessCase{.name = "FollowsLinkAndCreatesTarget",
                    .arrange = [](const fs::path& dir) { link_readme_to(dir, "target.md"); },
                    .written = "target.md",
                    .expected_names = {"README.md", "target.md"},
                    .stays_link_to = "target.md"},
        SuccessCase{.name = "FollowsLinkToExistingTarget",
                    .arrange =
                        [](const fs::path& dir) {
                          write_file(dir / "target.md", "older and longer target\n", 0600);
                          link_readme_to(dir, "target.md");
                        },
                    .written = "target.md",
                    .expected_mode = 0600,
                    .expected_names = {"README.md", "target.md"},
                    .stays_link_to = "target.md"},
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
                    .setting = standard_error(StandardError::full_nonblocking_pipe),
                    .max_cpu_seconds = kWaitCpuSeconds},
        SuccessCase{.name = "InterruptedOpenIsRetried",
                    .setting = injected("openat:error=EINTR:when=1")},
        SuccessCase{.name = "InterruptedWriteIsRetried",
                    .setting = injected("write:error=EINTR:when=1")},
        // The second write is the report line.
        SuccessCase{
            .name = "InterruptedReportLineIsRetried",
            .setting = under_strace({.inject = "write:error=EINTR:when=2", .only_readme = false})},
        // The descriptor is gone after an interrupted close, and the bytes
        // were handed over: no failure.
        SuccessCase{.name = "InterruptedCloseIsNoFailure",
                    .setting = injected("close:error=EINTR:when=1")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs that cannot write it ----------------------------------------------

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
  const char* not_in_trace = nullptr;      // a text no frame may show
  const char* requires_path = nullptr;
  // With a packet pipe: how many writes standard error received.
  std::optional<std::size_t> expected_err_writes = {};
  int runs = 1;  // a second run must write the same bytes to standard error
  std::optional<double> max_cpu_seconds = {};
  // Checks on strace's log of the run, where it ran under strace.
  std::function<void(const std::string& log, const RunResult& result)> check_log = {};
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
  RunRequest request = run.request(c.setting);
  request.confinement = c.confinement;
  SKIP_IF_MISSING(request);

  std::optional<std::string> first_err;
  for (int i = 0; i < c.runs; ++i) {
    // The second run in another address-space layout than the first, where
    // the layout can be fixed: two randomised ones could happen to match.
    if (i > 0 && !blackbox::why_missing(Feature::fixed_layout)) request.fixed_layout = true;
    const RunResult result = blackbox::run(request);
    expect_injected(run, request);
    if (c.report_readable) {
      expect_panic(result, c.error_text);
    } else {
      expect_exit(result, 2);
    }
    if (c.in_trace != nullptr && kTraceNamesFunctions) {
      EXPECT_NE(result.err.find(c.in_trace), std::string::npos) << result.err;
    }
    if (c.not_in_trace != nullptr) {
      EXPECT_EQ(result.err.find(c.not_in_trace), std::string::npos) << result.err;
    }
    if (c.expected_err_writes) {
      EXPECT_EQ(result.err_writes.size(), *c.expected_err_writes) << result.err;
      if (!result.err_writes.empty()) {
        EXPECT_EQ(result.err_writes.front(), kReportLine);
      }
    }
    if (c.max_cpu_seconds) {
      EXPECT_LT(result.cpu_seconds, *c.max_cpu_seconds);
    }
    if (c.check_log) {
      const std::optional<std::string> log = run.trace_log();
      ASSERT_TRUE(log) << "the case did not run under strace";
      c.check_log(*log, result);
    }
    if (first_err) {
      EXPECT_EQ(result.err, *first_err) << "the same failure, another report";
    }
    first_err = result.err;
  }
  if (c.directory_unchanged) {
    EXPECT_EQ(snapshot(run.directory.path()), before);
  }
  if (c.leaves) {
    EXPECT_EQ(read_file(run.directory.path() / "README.md"), *c.leaves);
  }
}

void make_readme_a_directory(const fs::path& dir) { fs::create_directory(dir / "README.md"); }

// The failure report (all of standard error after the report line) went out
// in one successful write, which strace logged as a write to descriptor 2
// starting "panic: " and writing every byte.
void expect_report_in_one_write(const std::string& log, const RunResult& result) {
  const std::string report_size = std::to_string(result.err.size() - kReportLine.size());
  std::size_t whole = 0;
  std::istringstream lines(log);
  // Lines such as: write(2, "panic: open README.md: is a dire"..., 326) = 326
  for (std::string line; std::getline(lines, line);) {
    const std::size_t result_at = line.rfind(") = ");
    if (!line.starts_with("write(2, \"panic: ") || result_at == std::string::npos) continue;
    std::string returned = line.substr(result_at + 4);
    returned.resize(std::min(returned.size(), returned.find(' ')));
    if (returned.starts_with('-')) continue;  // failed, to be made again
    const std::size_t count_at = line.rfind(", ", result_at) + 2;
    EXPECT_EQ(line.substr(count_at, result_at - count_at), report_size) << line;
    EXPECT_EQ(returned, report_size) << line;
    ++whole;
  }
  EXPECT_EQ(whole, 1U) << log;
}

void expect_report_met_a_full_pipe(const std::string& log, const RunResult& result) {
  EXPECT_NE(log.find("= -1 EAGAIN"), std::string::npos) << "the report never waited:\n" << log;
  expect_report_in_one_write(log, result);
}

Setting full_pipe_with(const char* injection) {
  return both(standard_error(StandardError::full_nonblocking_pipe),
              under_strace({.inject = injection, .only_readme = false}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanicsWithoutReadme,
    ::testing::Values(
        FailureCase{
            .name = "FileNotWritable",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0444); },
            .error_text = "open README.md: permission denied"},
        // Writable but not readable: the file is opened for reading too.
        FailureCase{
            .name = "FileWriteOnly",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0200); },
            .error_text = "open README.md: permission denied"},
        FailureCase{.name = "ReadmeIsADirectory",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory"},
        // Once with the address space randomised, as every real run has it,
        // once fixed: the report must not tell them apart.
        FailureCase{.name = "SameFailureSameReport",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .runs = 2},
        FailureCase{.name = "DirectoryRefusesNewFiles",
                    .arrange = [](const fs::path& dir) { fs::permissions(dir, fs::perms(0555)); },
                    .error_text = "open README.md: permission denied"},
        FailureCase{
            .name = "LinkIntoMissingDirectory",
            .arrange = [](const fs::path& dir) { link_readme_to(dir, "missing/README.md"); },
            .error_text = "open README.md: no such file or directory"},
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
        // Parallel runners share one pipe: the report must not be split.
        FailureCase{.name = "ReportIsOneWrite",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = standard_error(StandardError::packet_pipe),
                    .expected_err_writes = 2},
        FailureCase{.name = "StandardErrorWithoutReader",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = standard_error(StandardError::pipe_without_reader),
                    .report_readable = false},
        FailureCase{.name = "StandardErrorFullAndNonBlocking",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = standard_error(StandardError::full_nonblocking_pipe),
                    .max_cpu_seconds = kWaitCpuSeconds},
        // The report line fits, the report meets a full pipe: after the wait
        // the same single write is made again.
        FailureCase{.name = "ReportWaitsForRoomAndStaysWhole",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = both(standard_error(StandardError::room_for_the_report_line),
                                    under_strace({.only_readme = false})),
                    .check_log = expect_report_met_a_full_pipe},
        FailureCase{.name = "WaitOutlivesAFailingPollEINVAL",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = full_pipe_with("poll,ppoll:error=EINVAL"),
                    .max_cpu_seconds = kWaitCpuSeconds,
                    .check_log = expect_report_in_one_write},
        FailureCase{.name = "WaitOutlivesAFailingPollENOMEM",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = full_pipe_with("poll,ppoll:error=ENOMEM"),
                    .max_cpu_seconds = kWaitCpuSeconds,
                    .check_log = expect_report_in_one_write},
        FailureCase{.name = "WaitOutlivesAnInterruptedPoll",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = full_pipe_with("poll,ppoll:error=EINTR:when=1"),
                    .max_cpu_seconds = kWaitCpuSeconds,
                    .check_log = expect_report_in_one_write},
        // The first write is the report line, the second the report.
        FailureCase{
            .name = "InterruptedReportIsWrittenWhole",
            .arrange = make_readme_a_directory,
            .error_text = "open README.md: is a directory",
            .setting = under_strace({.inject = "write:error=EINTR:when=2", .only_readme = false}),
            .check_log = expect_report_in_one_write},
        FailureCase{.name = "SmallStack",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = stack_limit(rlim_t{40} * 1024)},
        // The loader names the executable after what it was started as.
        FailureCase{.name = "ControlBytesInProgramName",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = program_name("write\na\x1b[31m\x7f\xc3\xa9readme\\"),
                    .in_trace = R"( (write\x0aa\x1b[31m\x7f\xc3\xa9readme\\+0x)"},
        FailureCase{.name = "ProgramNameWithDirectory",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = program_name("/no/such/dir/writer"),
                    .in_trace = " (writer+0x",
                    .not_in_trace = "dir/"},
        FailureCase{.name = "ProgramNameEndingInASlash",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = program_name("writer/"),
                    .in_trace = " (?+0x"},
        FailureCase{.name = "LongProgramName",
                    .arrange = make_readme_a_directory,
                    .error_text = "open README.md: is a directory",
                    .setting = program_name(std::string(2000, 'w')),
                    .in_trace = "ww...+0x"},
        FailureCase{.name = "WriteFailsWithIOError",
                    .error_text = "write README.md: input/output error",
                    .directory_unchanged = false,
                    .setting = injected("write:error=EIO:when=1"),
                    .leaves = ""},
        // Where a file system stores writes late (NFS, quotas), close is
        // the first to know that they were lost.
        FailureCase{.name = "CloseFailsWithIOError",
                    .error_text = "write README.md: input/output error",
                    .directory_unchanged = false,
                    .setting = injected("close:error=EIO:when=1"),
                    .leaves = std::string(kContent)},
        FailureCase{.name = "OpenFailsWithTooManyFiles",
                    .error_text = "open README.md: too many open files",
                    .setting = injected("openat:error=EMFILE:when=1")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Runs side by side ------------------------------------------------------

// Parallel runners (make -j, xargs -P) give many runs one pipe for standard
// error: every report must arrive whole, with no other run's line inside.
TEST(SharedStandardError, EveryReportArrivesWhole) {
  constexpr std::size_t kRuns = 32;
  std::vector<std::unique_ptr<CaseRun>> runs;
  std::vector<RunRequest> requests;
  for (std::size_t i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<CaseRun>());
    runs.back()->arrange(make_readme_a_directory);
    requests.push_back(runs.back()->request());
  }
  SKIP_IF_MISSING(requests.front());
  const blackbox::SharedRun shared = blackbox::run_sharing_standard_error(requests);
  for (const RunResult& result : shared.results) expect_exit(result, 2);

  // The same failure gives the same report, so once the report lines (each
  // its own write) are taken out, what is left is one report, kRuns times.
  std::string reports = shared.err;
  std::size_t report_lines = 0;
  for (std::size_t at; (at = reports.find(kReportLine)) != std::string::npos; ++report_lines) {
    reports.erase(at, kReportLine.size());
  }
  EXPECT_EQ(report_lines, kRuns);
  ASSERT_TRUE(reports.starts_with("panic: ")) << reports;
  const std::size_t second = reports.find("panic: ", 1);
  ASSERT_NE(second, std::string::npos) << reports;
  const std::string one_report = reports.substr(0, second);
  std::string expected;
  for (std::size_t i = 0; i < kRuns; ++i) expected += one_report;
  EXPECT_EQ(reports, expected);
}

// ---- Stack ------------------------------------------------------------------

// How much more stack the failure path may take than the success path: the
// unwinder's frames, the loader's symbol search and the demangler's work.
// Sanitizers pad every frame, so an instrumented action is allowed twice that.
constexpr rlim_t kFailureStackBudget = rlim_t{kActionSanitized ? 16U : 8U} * 1024;

struct StackCase {
  const char* name;
  bool bind_now;                  // the loader binds every symbol at start, as -z now links
  std::size_t environment_bytes;  // added to the tests' own: a login shell has a few kB
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class FailurePathStack : public ::testing::TestWithParam<StackCase> {
 protected:
  [[nodiscard]] RunRequest request(const CaseRun& run, rlim_t bytes) const {
    RunRequest request = run.request();
    request.fixed_layout = true;  // so that a run takes the same stack each time
    limit_stack(request, bytes);
    if (GetParam().bind_now) request.environment.emplace_back("LD_BIND_NOW=1");
    if (GetParam().environment_bytes > 0) {
      request.environment.push_back("PADDING=" + std::string(GetParam().environment_bytes, 'p'));
    }
    return request;
  }

  [[nodiscard]] bool runs_with(rlim_t bytes, bool failing) const {
    const CaseRun run;
    if (failing) run.arrange(make_readme_a_directory);
    const RunResult result = blackbox::run(request(run, bytes));
    // The report is written in one go just before the exit: status 2 means
    // the whole failure path ran; a stack too small kills it with SIGSEGV.
    return result.exited && result.exit_status == (failing ? 2 : 0) &&
           (!failing || result.err.find("panic: ") != std::string::npos);
  }

  // The smallest stack, to 1 KiB, on which the path runs to its end.
  [[nodiscard]] rlim_t smallest_stack(bool failing) const {
    rlim_t fails = 1024;
    rlim_t runs = rlim_t{1024} * 1024;
    while (runs - fails > 1024) {
      const rlim_t middle = (fails + runs) / 2 / 1024 * 1024;
      (runs_with(middle, failing) ? runs : fails) = middle;
    }
    return runs;
  }
};

TEST_P(FailurePathStack, NeedsAtMostTheBudgetMoreThanSuccess) {
  {
    const CaseRun run;
    SKIP_IF_MISSING(request(run, 0));
  }
  ASSERT_TRUE(runs_with(rlim_t{1024} * 1024, false)) << "does not run on 1 MiB of stack";
  const rlim_t success = smallest_stack(false);
  const rlim_t failure = smallest_stack(true);
  RecordProperty("success_kib", std::to_string(success / 1024));
  RecordProperty("failure_kib", std::to_string(failure / 1024));
  std::cout << GetParam().name << ": success " << success / 1024 << " KiB, failure "
            << failure / 1024 << " KiB\n";
  EXPECT_LE(failure, success + kFailureStackBudget)
      << "success needs " << success / 1024 << " KiB, failure " << failure / 1024 << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, FailurePathStack,
    ::testing::Values(
        StackCase{.name = "LazyBinding", .bind_now = false, .environment_bytes = 0},
        StackCase{
            .name = "LazyBindingShellEnvironment", .bind_now = false, .environment_bytes = 3000},
        StackCase{.name = "BindNow", .bind_now = true, .environment_bytes = 0},
        StackCase{.name = "BindNowShellEnvironment", .bind_now = true, .environment_bytes = 3000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

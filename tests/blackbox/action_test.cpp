// Black-box cases: the real executable, started in a fresh directory per
// case, judged by the directory afterwards, its standard streams and its exit
// status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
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

#include "action_texts.h"
#include "action_under_test.h"
#include "child_process.h"
#include "described_as.h"
#include "feature_probe.h"
#include "platform.h"
#include "programs.h"
#include "read_file.h"
#include "scratch_directory.h"
#include "strace_log.h"

namespace {

namespace fs = std::filesystem;
using blackbox::Confinement;
using blackbox::expect_one_close;
using blackbox::expect_report_in_one_write;
using blackbox::expect_report_met_a_full_pipe;
using blackbox::expect_sleeps_after_a_ready_poll;
using blackbox::Feature;
using blackbox::lines_of;
using blackbox::RunRequest;
using blackbox::RunResult;
using blackbox::ScratchDirectory;
using blackbox::StandardError;
using testing_support::described_as;
using testing_support::read_file;

using blackbox::kContent;
using blackbox::kReportLine;
using blackbox::kTraceLogName;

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

// A Setting larger than std::function keeps in place lives on the heap, and
// clang's analyzer, losing track of it inside GoogleTest's parameter
// generator, reports a leak that is not there: the tables say so.
using Setting = std::function<void(RunRequest&)>;

Setting standard_error(StandardError kind) {
  return [kind](RunRequest& request) { request.standard_error = kind; };
}

// A full non-blocking pipe with `bytes` left free in it.
Setting full_pipe_with_room(std::size_t bytes) {
  return [bytes](RunRequest& request) {
    request.standard_error = StandardError::full_nonblocking_pipe;
    request.full_pipe_room = bytes;
  };
}

Setting confined(Confinement confinement) {
  return [confinement](RunRequest& request) { request.confinement = confinement; };
}

// A facility the case needs beyond those its settings imply.
Setting needs(Feature feature) {
  return [feature](RunRequest& request) { request.needs.push_back(feature); };
}

// The file-creation mask the action starts with.
Setting umask(mode_t mask) {
  return [mask](RunRequest& request) { request.umask = mask; };
}

// Words after the program's name on its command line.
Setting arguments(std::vector<std::string> words) {
  return [words = std::move(words)](RunRequest& request) {
    request.command.insert(request.command.end(), words.begin(), words.end());
  };
}

Setting needs_path(const char* path) {
  return [path](RunRequest& request) { request.needs_paths.emplace_back(path); };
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

// A wait for a full pipe that spins uses about the whole second the pipe is
// kept full; one that blocks, what starting takes: 0.01 s natively, at most
// 0.15 s under qemu or the sanitizers. Under strace the tracer's own work
// counts too, and grows with how busy the machine is (0.53 s with three
// test workflows at once): there the count of writes that found no room
// tells a wait from a spin instead, since waiting with 2 ms sleeps through
// the one second makes at most 500, and a spin, however starved of CPU,
// thousands.
constexpr double kWaitCpuSeconds = 0.5;
constexpr double kTracedWaitCpuSeconds = 2.0;
constexpr std::ptrdiff_t kMostWritesOfAWait = 1000;

// A run that spins is killed by the kernel once it has used this much CPU,
// rather than holding the suite until CTest's timeout.
Setting cpu_time_bound() {
  return [](RunRequest& request) { request.cpu_time_limit = 3; };
}

Setting both(const Setting& first, const Setting& second) {
  return [first, second](RunRequest& request) {
    first(request);
    second(request);
  };
}

// Whose system calls strace logs, and so may inject faults into.
enum class Traced {
  readme,          // calls on README.md, by name or by a descriptor open on it
  standard_error,  // calls on the captured standard error's file
  everything,
};

struct Strace {
  // Up to two faults, each as for strace -e inject=; none: trace only.
  std::array<const char*, 2> inject = {};
  Traced traced = Traced::readme;
};

// Runs the action under strace, which makes the calls the injections name
// fail as they say, without making them. Its log shows what it did.
Setting under_strace(const Strace& options) {
  return [options](RunRequest& request) {
    request.needs.push_back(Feature::strace_injection);
    const fs::path log = request.capture_directory / kTraceLogName;
    write_file(log, "", 0666);  // the action's user writes it
    std::vector<std::string> tracer = {blackbox::find_program("strace").value_or("strace"), "-qq",
                                       "-o", log.string()};
    switch (options.traced) {
      case Traced::readme:
        tracer.insert(tracer.end(),
                      {"-P", "README.md", "-P", (request.directory / "README.md").string()});
        break;
      case Traced::standard_error:
        tracer.insert(tracer.end(),
                      {"-P", (request.capture_directory / blackbox::kCapturedErrorName).string()});
        break;
      case Traced::everything:
        break;
    }
    for (const char* injection : options.inject) {
      if (injection != nullptr)
        tracer.insert(tracer.end(), {"-e", std::string("inject=") + injection});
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

// Faults in the calls on README.md.
Setting injected(const char* injection, const char* another = nullptr) {
  return under_strace({.inject = {injection, another}});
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

// How many frames a trace shows before it counts the rest.
constexpr int kMaxFrames = 64;

// The report line, then "panic: " and the error text, an empty line, and a
// trace of numbered frames, one a line and free of control bytes, each
// ending in its module and offset where the binary has names, main among
// them; a count of frames left out only after a full trace, and never of
// none.
void expect_panic(const RunResult& result, const std::string& error_text) {
  expect_exit(result, 2);
  EXPECT_EQ(result.out, "");
  const std::string head = std::string(kReportLine) + "panic: " + error_text + "\n\n";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;

  std::istringstream trace(result.err.substr(head.size()));
  int frames = 0;
  bool names_main = false;
  for (std::string line; std::getline(trace, line);) {
    if (line.starts_with("... ")) {
      EXPECT_EQ(frames, kMaxFrames) << "frames counted before the trace was full: " << line;
      EXPECT_TRUE(line == "... 1 more frame" ||
                  (line.ends_with(" more frames") && line != "... 0 more frames" &&
                   line != "... 1 more frames"))
          << line;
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

// ---- What a case checks beyond the file and the exit status -----------------

struct Outcome {
  const CaseRun& run;
  const RunResult& result;
};

using Check = std::function<void(const Outcome&)>;

Check standard_error_holds(std::string expected) {
  return [expected = std::move(expected)](const Outcome& o) { EXPECT_EQ(o.result.err, expected); };
}

// The whole failure report, as expect_panic reads it.
Check whole_report(std::string error_text) {
  return [error_text = std::move(error_text)](const Outcome& o) {
    expect_panic(o.result, error_text);
  };
}

// With a packet pipe: what each write to standard error brought.
Check standard_error_writes(std::vector<std::string> expected) {
  return [expected = std::move(expected)](const Outcome& o) {
    EXPECT_EQ(o.result.err_writes, expected);
  };
}

// With a packet pipe: the report line, then the report in `writes` writes.
Check report_in_writes(std::size_t writes) {
  return [writes](const Outcome& o) {
    EXPECT_EQ(o.result.err_writes.size(), 1 + writes) << o.result.err;
    if (!o.result.err_writes.empty()) {
      EXPECT_EQ(o.result.err_writes.front(), kReportLine);
    }
  };
}

Check not_in_trace(std::string text) {
  return [text = std::move(text)](const Outcome& o) {
    EXPECT_EQ(o.result.err.find(text), std::string::npos) << text << " in:\n" << o.result.err;
  };
}

// The main program's module as the trace shows it, followed by its offset.
// glibc's loader names it after the name it was started under, which the
// case chose (`shown`, escaped and perhaps cut, with what comes before it);
// macOS's after the path it was loaded from. POSIX leaves that open, so
// the POSIX-only suite takes either.
Check main_module_shown_as(std::string shown) {
  return [shown = std::move(shown)](const Outcome& o) {
    const bool as_started = o.result.err.find(shown + "+0x") != std::string::npos;
    const bool as_loaded = o.result.err.find(" (write_a_readme+0x") != std::string::npos;
    if (blackbox::kExpectsLinux) {
      EXPECT_TRUE(as_started) << shown << " not in:\n" << o.result.err;
    } else {
      EXPECT_TRUE(as_started || as_loaded) << "neither " << shown << " nor the file's name in:\n"
                                           << o.result.err;
    }
  };
}

// Checks on strace's log of the run.
Check in_log(std::function<void(const std::string& log, const RunResult& result)> check) {
  return [check = std::move(check)](const Outcome& o) {
    const std::optional<std::string> log = o.run.trace_log();
    ASSERT_TRUE(log) << "the case did not run under strace";
    check(*log, o.result);
  };
}

// What every wait row checks: the run was not killed at its CPU limit
// (cpu_time_bound), and it waited rather than spun (see kWaitCpuSeconds).
Check waited_without_spinning() {
  return [](const Outcome& o) {
    const std::optional<std::string> log = o.run.trace_log();
    if (!log) {
      EXPECT_LT(o.result.cpu_seconds, kWaitCpuSeconds);
      return;
    }
    EXPECT_LT(o.result.cpu_seconds, kTracedWaitCpuSeconds);
    EXPECT_LE(blackbox::writes_that_found_no_room(*log), kMostWritesOfAWait)
        << "writes that found no room: a spin";
  };
}

Setting full_pipe_with(const char* injection) {
  return both(standard_error(StandardError::full_nonblocking_pipe),
              under_strace({.inject = {injection}, .traced = Traced::everything}));
}

void make_readme_a_directory(const fs::path& dir) { fs::create_directory(dir / "README.md"); }

void link_readme_to(const fs::path& dir, const char* target) {
  fs::create_symlink(target, dir / "README.md");
}

// ---- Runs that write the file -----------------------------------------------

struct SuccessCase {
  const char* name;
  std::function<void(const fs::path&)> arrange = {};
  const char* written = "README.md";  // the file that must hold the content
  mode_t expected_mode = 0644;
  std::vector<std::string> expected_names = {"README.md"};  // the directory afterwards
  Setting setting = {};
  std::string expected_content = std::string(kContent);
  std::string expected_err = std::string(kReportLine);
  int runs = 1;  // the second run must leave the same directory as the first
  std::vector<Check> checks = {};
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class WritesReadme : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(WritesReadme, FileStreamsAndStatus) {
  const SuccessCase& c = GetParam();
  const CaseRun run;
  run.arrange(c.arrange);
  const RunRequest request = run.request(c.setting);
  SKIP_IF_MISSING(request);

  std::vector<std::string> directory_after;
  for (int i = 0; i < c.runs; ++i) {
    const RunResult result = blackbox::run(request);
    expect_exit(result, 0);
    EXPECT_EQ(result.err, c.expected_err);
    EXPECT_EQ(result.out, "");
    expect_injected(run, request);
    for (const Check& check : c.checks) check({run, result});
    directory_after.push_back(snapshot(run.directory.path()));
  }
  EXPECT_EQ(std::count(directory_after.begin(), directory_after.end(), directory_after.front()),
            c.runs)
      << "another run, another directory";

  const fs::path written = run.directory.path() / c.written;
  EXPECT_EQ(read_file(written), c.expected_content);
  EXPECT_EQ(mode_of(written), c.expected_mode);
  EXPECT_EQ(names_in(run.directory.path()), c.expected_names);
}

std::vector<std::string> many_arguments() {
  std::vector<std::string> words = {"--help", "--version", "-o", "other.md",
                                    "",       "README.md", "a b"};
  words.resize(300, "x");
  return words;
}

// README.md is still a symbolic link to `target`.
Check stays_link_to(const char* target) {
  return [target](const Outcome& o) {
    const fs::path readme = o.run.directory.path() / "README.md";
    EXPECT_TRUE(fs::is_symlink(readme));
    EXPECT_EQ(fs::read_symlink(readme), target);
  };
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(
    Cases, WritesReadme,
    ::testing::Values(
        SuccessCase{.name = "CreatesMissingFile"},
        SuccessCase{.name = "NewFileBitsFollowUmask0", .expected_mode = 0666, .setting = umask(0)},
        SuccessCase{
            .name = "NewFileBitsFollowUmask077", .expected_mode = 0600, .setting = umask(077)},
        SuccessCase{.name = "ReplacesLongerTextKeepingBits",
                    .arrange =
                        [](const fs::path& dir) {
                          write_file(dir / "README.md", "# An older readme\n\nmuch longer\n", 0640);
                        },
                    .expected_mode = 0640},
        SuccessCase{
            .name = "ReplacesItsOwnOutput",
            .arrange = [](const fs::path& dir) { write_file(dir / "README.md", kContent, 0644); },
            .setting = umask(077)},
        SuccessCase{.name = "SecondRunLeavesTheSameFile", .runs = 2},
        SuccessCase{.name = "IgnoresArguments", .setting = arguments(many_arguments())},
        SuccessCase{.name = "FollowsLinkAndCreatesTarget",
                    .arrange = [](const fs::path& dir) { link_readme_to(dir, "target.md"); },
                    .written = "target.md",
                    .expected_names = {"README.md", "target.md"},
                    .checks = {stays_link_to("target.md")}},
        SuccessCase{.name = "FollowsLinkToExistingTarget",
                    .arrange =
                        [](const fs::path& dir) {
                          write_file(dir / "target.md", "older and longer target\n", 0600);
                          link_readme_to(dir, "target.md");
                        },
                    .written = "target.md",
                    .expected_mode = 0600,
                    .expected_names = {"README.md", "target.md"},
                    .checks = {stays_link_to("target.md")}},
        // Standard error is README.md itself, appended to: the report line
        // lands after the content only if the file was written and closed
        // before it.
        SuccessCase{.name = "ReportLineFollowsTheClosedFile",
                    .setting = standard_error(StandardError::appended_to_readme),
                    .expected_content = std::string(kContent) + std::string(kReportLine),
                    .expected_err = ""},
        SuccessCase{.name = "ReportLineIsOneWrite",
                    .setting = standard_error(StandardError::packet_pipe),
                    .checks = {standard_error_writes({std::string(kReportLine)})}},
        SuccessCase{.name = "StandardErrorWithoutReader",
                    .setting = standard_error(StandardError::pipe_without_reader),
                    .expected_err = ""},
        SuccessCase{.name = "StandardErrorFullAndNonBlocking",
                    .setting = standard_error(StandardError::full_nonblocking_pipe),
                    .checks = {waited_without_spinning()}},
        // A blocking file that keeps answering EAGAIN: the report line is
        // given up at once, and the exit status still says the file was
        // written.
        SuccessCase{.name = "StandardErrorKeepsAnsweringEAGAIN",
                    .setting = both(under_strace({.inject = {"write:error=EAGAIN:when=1+"},
                                                  .traced = Traced::standard_error}),
                                    cpu_time_bound()),
                    .expected_err = "",
                    .checks = {waited_without_spinning()}},
        SuccessCase{.name = "InterruptedOpenIsRetried",
                    .setting = injected("open,openat:error=EINTR:when=1")},
        SuccessCase{.name = "InterruptedWriteIsRetried",
                    .setting = injected("write:error=EINTR:when=1")},
        // The second write is the report line.
        SuccessCase{.name = "InterruptedReportLineIsRetried",
                    .setting = under_strace({.inject = {"write:error=EINTR:when=2"},
                                             .traced = Traced::everything})},
        // The descriptor is gone after an interrupted close, and the bytes
        // were handed over: no failure, and no second close.
        SuccessCase{.name = "InterruptedCloseIsNoFailure",
                    .setting = injected("close:error=EINTR:when=1"),
                    .checks = {in_log(expect_one_close)}},
        SuccessCase{.name = "CloseInProgressIsNoFailure",
                    .setting = injected("close:error=EINPROGRESS:when=1"),
                    .checks = {in_log(expect_one_close)}}),
    ::testing::PrintToStringParamName());

// ---- Why the file cannot be written -----------------------------------------

// What the directory holds afterwards, beside what it held before.
using Afterwards = std::function<void(const fs::path& dir, const std::string& before)>;

Afterwards left_as_it_was() {
  return [](const fs::path& dir, const std::string& before) { EXPECT_EQ(snapshot(dir), before); };
}

Afterwards readme_holds(std::string text) {
  return [text = std::move(text)](const fs::path& dir, const std::string& /*before*/) {
    EXPECT_EQ(read_file(dir / "README.md"), text);
  };
}

// Where a file-size limit cuts a write: POSIX writes as many bytes as there
// is room for, as Linux does; macOS fails the whole write. The POSIX-only
// suite takes any start of the content within the limit.
Afterwards readme_holds_what_fits(std::size_t limit) {
  return [limit](const fs::path& dir, const std::string& /*before*/) {
    const std::string held = read_file(dir / "README.md");
    if (blackbox::kExpectsLinux) {
      EXPECT_EQ(held, kContent.substr(0, limit));
    } else {
      EXPECT_TRUE(held.size() <= limit && kContent.starts_with(held)) << held;
    }
  };
}

// The directory was another file system's, inside the action's own mount
// namespace: the tests cannot see what it held.
Afterwards out_of_sight() {
  return [](const fs::path& /*dir*/, const std::string& /*before*/) {};
}

struct CannotWriteCase {
  const char* name;
  std::function<void(const fs::path&)> arrange = {};
  Setting setting = {};
  std::string error_text;
  Afterwards afterwards = left_as_it_was();
  std::vector<Check> checks = {};
};

void PrintTo(const CannotWriteCase& c, std::ostream* os) { *os << c.name; }

class CannotWrite : public ::testing::TestWithParam<CannotWriteCase> {};

TEST_P(CannotWrite, ReportsWhyAndExitsWithTwo) {
  const CannotWriteCase& c = GetParam();
  const CaseRun run;
  run.arrange(c.arrange);
  const std::string before = snapshot(run.directory.path());
  const RunRequest request = run.request(c.setting);
  SKIP_IF_MISSING(request);

  const RunResult result = blackbox::run(request);
  expect_injected(run, request);
  expect_panic(result, c.error_text);
  for (const Check& check : c.checks) check({run, result});
  c.afterwards(run.directory.path(), before);
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(
    Cases, CannotWrite,
    ::testing::Values(
        CannotWriteCase{
            .name = "FileNotWritable",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0444); },
            .error_text = "open README.md: permission denied"},
        // Writable but not readable: the file is opened for reading too.
        CannotWriteCase{
            .name = "FileWriteOnly",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0200); },
            .error_text = "open README.md: permission denied"},
        CannotWriteCase{.name = "ReadmeIsADirectory",
                        .arrange = make_readme_a_directory,
                        .error_text = "open README.md: is a directory"},
        CannotWriteCase{
            .name = "DirectoryRefusesNewFiles",
            .arrange = [](const fs::path& dir) { fs::permissions(dir, fs::perms(0555)); },
            .error_text = "open README.md: permission denied"},
        CannotWriteCase{
            .name = "LinkIntoMissingDirectory",
            .arrange = [](const fs::path& dir) { link_readme_to(dir, "missing/README.md"); },
            .error_text = "open README.md: no such file or directory"},
        CannotWriteCase{.name = "ReadOnlyFileSystem",
                        .setting = confined(Confinement::read_only),
                        .error_text = "open README.md: read-only file system"},
        CannotWriteCase{
            .name = "ReadOnlyFileSystemKeepsOldFile",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "keep me\n", 0644); },
            .setting = confined(Confinement::read_only),
            .error_text = "open README.md: read-only file system"},
        CannotWriteCase{.name = "FileSystemFull",
                        .setting = confined(Confinement::full),
                        .error_text = "write README.md: no space left on device",
                        .afterwards = out_of_sight()},
        CannotWriteCase{.name = "LinkToDevFull",
                        .arrange = [](const fs::path& dir) { link_readme_to(dir, "/dev/full"); },
                        .setting = needs_path("/dev/full"),
                        .error_text = "write README.md: no space left on device"},
        CannotWriteCase{
            .name = "FileSizeLimitZero",
            .arrange =
                [](const fs::path& dir) { write_file(dir / "README.md", "an older text\n", 0644); },
            .setting = file_size_limit(0),
            .error_text = "write README.md: file too large",
            .afterwards = readme_holds("")},
        CannotWriteCase{.name = "FileSizeLimitPartWay",
                        .setting = file_size_limit(3),
                        .error_text = "write README.md: file too large",
                        .afterwards = readme_holds_what_fits(3)},
        CannotWriteCase{.name = "WriteFailsWithIOError",
                        .setting = injected("write:error=EIO:when=1"),
                        .error_text = "write README.md: " + described_as(EIO),
                        .afterwards = readme_holds("")},
        // A file opened without O_NONBLOCK that answers EAGAIN (a FUSE or
        // network file system can) has failed: waiting would never end.
        CannotWriteCase{.name = "WriteKeepsAnsweringEAGAIN",
                        .setting = both(injected("write:error=EAGAIN:when=1+"), cpu_time_bound()),
                        .error_text = "write README.md: resource temporarily unavailable",
                        .afterwards = readme_holds(""),
                        .checks = {waited_without_spinning()}},
        // Where a file system stores writes late (NFS, quotas), close is
        // the first to know that they were lost.
        CannotWriteCase{.name = "CloseFailsWithIOError",
                        .setting = injected("close:error=EIO:when=1"),
                        .error_text = "write README.md: " + described_as(EIO),
                        .afterwards = readme_holds(std::string(kContent))},
        // The copy's own error is the one that says what went wrong.
        CannotWriteCase{.name = "WriteFailsAndCloseFailsToo",
                        .setting = injected("write:error=ENOSPC:when=1", "close:error=EIO:when=1"),
                        .error_text = "write README.md: no space left on device",
                        .afterwards = readme_holds("")},
        CannotWriteCase{.name = "OpenFailsWithTooManyFiles",
                        .setting = injected("open,openat:error=EMFILE:when=1"),
                        .error_text = "open README.md: " + described_as(EMFILE)}),
    ::testing::PrintToStringParamName());

// ---- How the report leaves the process --------------------------------------

// One failure for every case below, which are about the report's way out,
// not about why the file could not be written.
constexpr const char* kFailure = "open README.md: is a directory";

struct ReportCase {
  const char* name;
  Setting setting;
  std::vector<Check> checks;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportLeaves : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLeaves, AndTheExitStatusIsTwo) {
  const ReportCase& c = GetParam();
  const CaseRun run;
  run.arrange(make_readme_a_directory);
  const std::string before = snapshot(run.directory.path());
  const RunRequest request = run.request(c.setting);
  SKIP_IF_MISSING(request);

  const RunResult result = blackbox::run(request);
  expect_injected(run, request);
  expect_exit(result, 2);
  for (const Check& check : c.checks) check({run, result});
  EXPECT_EQ(snapshot(run.directory.path()), before);
}

// How many writes a report takes when each carries at most `capacity`
// bytes and ends at a line end, unless a line alone is longer.
std::size_t writes_for(const std::string& report, std::size_t capacity) {
  std::size_t writes = 0;
  std::size_t gathered = 0;
  for (const std::string& line : lines_of(report)) {
    const std::size_t size = line.size() + 1;
    if (gathered + size <= capacity) {
      gathered += size;
      continue;
    }
    if (gathered > 0) ++writes;
    writes += size / capacity;
    gathered = size % capacity;
  }
  return writes + (gathered > 0 ? 1 : 0);
}

// Names in the trace, which a fully static executable lacks: its frames are
// addresses, which no program name lengthens. A check that skips ends the
// case.

// A report longer than macOS's PIPE_BUF of 512 bytes: the number of writes
// follows from this platform's PIPE_BUF, and each ends at a line end.
Check writes_as_pipe_buf_allows() {
  return [](const Outcome& o) {
    const std::string report =
        o.result.err.substr(std::min(o.result.err.size(), kReportLine.size()));
    ASSERT_GT(report.size(), 512U) << "too short to tell 512 bytes from PIPE_BUF";
    ASSERT_FALSE(o.result.err_writes.empty());
    EXPECT_EQ(o.result.err_writes.front(), kReportLine);
    EXPECT_EQ(o.result.err_writes.size(), 1 + writes_for(report, PIPE_BUF)) << report;
    for (const std::string& write : o.result.err_writes) {
      EXPECT_TRUE(write.ends_with('\n')) << "a write ends inside a line: " << write;
    }
  };
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLeaves,
    ::testing::Values(
        // Parallel runners share one pipe: the report must not be split.
        ReportCase{.name = "ReportIsOneWrite",
                   .setting = standard_error(StandardError::packet_pipe),
                   .checks = {whole_report(kFailure), report_in_writes(1)}},
        ReportCase{.name = "ReportLongerThanMacPipeBuf",
                   .setting = both(both(standard_error(StandardError::packet_pipe),
                                        program_name(std::string(200, 'w'))),
                                   needs(Feature::named_frames)),
                   .checks = {whole_report(kFailure), writes_as_pipe_buf_allows()}},
        ReportCase{.name = "StandardErrorWithoutReader",
                   .setting = standard_error(StandardError::pipe_without_reader),
                   .checks = {standard_error_holds("")}},
        ReportCase{.name = "StandardErrorFullAndNonBlocking",
                   .setting = standard_error(StandardError::full_nonblocking_pipe),
                   .checks = {whole_report(kFailure), waited_without_spinning()}},
        // The report line fits, the report meets a full pipe: after the wait
        // the same single write is made again.
        ReportCase{.name = "ReportWaitsForRoomAndStaysWhole",
                   .setting = both(full_pipe_with_room(kReportLine.size()),
                                   under_strace({.traced = Traced::everything})),
                   .checks = {whole_report(kFailure), waited_without_spinning(),
                              in_log(expect_report_met_a_full_pipe)}},
        ReportCase{.name = "WaitOutlivesAFailingPollEINVAL",
                   .setting = full_pipe_with("poll,ppoll:error=EINVAL"),
                   .checks = {whole_report(kFailure), waited_without_spinning(),
                              in_log(expect_report_in_one_write)}},
        ReportCase{.name = "WaitOutlivesAFailingPollENOMEM",
                   .setting = full_pipe_with("poll,ppoll:error=ENOMEM"),
                   .checks = {whole_report(kFailure), waited_without_spinning(),
                              in_log(expect_report_in_one_write)}},
        ReportCase{.name = "WaitOutlivesAnInterruptedPoll",
                   .setting = full_pipe_with("poll,ppoll:error=EINTR:when=1"),
                   .checks = {whole_report(kFailure), waited_without_spinning(),
                              in_log(expect_report_in_one_write)}},
        // A non-blocking file polls ready at once, here while its writes
        // answer EAGAIN: after that poll, the waits are short sleeps. The
        // first writes are the report line's.
        ReportCase{.name = "ReadyPollThenEAGAINSleeps",
                   .setting = both(standard_error(StandardError::captured_nonblocking),
                                   under_strace({.inject = {"write:error=EAGAIN:when=1..5"},
                                                 .traced = Traced::everything})),
                   .checks = {whole_report(kFailure), in_log(expect_sleeps_after_a_ready_poll)}},
        // A blocking file that keeps answering EAGAIN: the report is given
        // up at once, and the exit status still tells the failure.
        ReportCase{.name = "StandardErrorKeepsAnsweringEAGAIN",
                   .setting = both(under_strace({.inject = {"write:error=EAGAIN:when=1+"},
                                                 .traced = Traced::standard_error}),
                                   cpu_time_bound()),
                   .checks = {standard_error_holds(""), waited_without_spinning()}},
        // The first write is the report line, the second the report.
        ReportCase{.name = "InterruptedReportIsWrittenWhole",
                   .setting = under_strace({.inject = {"write:error=EINTR:when=2"},
                                            .traced = Traced::everything}),
                   .checks = {whole_report(kFailure), in_log(expect_report_in_one_write)}},
        ReportCase{.name = "SmallStack",
                   .setting = stack_limit(rlim_t{40} * 1024),
                   .checks = {whole_report(kFailure)}},
        ReportCase{.name = "ControlBytesInProgramName",
                   .setting = both(program_name("write\na\x1b[31m\x7f\xc3\xa9readme\\"),
                                   needs(Feature::named_frames)),
                   .checks = {whole_report(kFailure),
                              main_module_shown_as(R"( (write\x0aa\x1b[31m\x7f\xc3\xa9readme\\)")}},
        ReportCase{
            .name = "ProgramNameWithDirectory",
            .setting = both(program_name("/no/such/dir/writer"), needs(Feature::named_frames)),
            .checks = {whole_report(kFailure), main_module_shown_as(" (writer"),
                       not_in_trace("dir/")}},
        ReportCase{.name = "ProgramNameEndingInASlash",
                   .setting = both(program_name("writer/"), needs(Feature::named_frames)),
                   .checks = {whole_report(kFailure), main_module_shown_as(" (?")}},
        ReportCase{
            .name = "LongProgramName",
            .setting = both(program_name(std::string(2000, 'w')), needs(Feature::named_frames)),
            .checks = {whole_report(kFailure), main_module_shown_as("ww...")}}),
    ::testing::PrintToStringParamName());

// Once with the address space randomised, as every real run has it, once
// fixed where it can be: the report must not tell them apart.
TEST(FailureReport, SameFailureGivesTheSameBytes) {
  const CaseRun run;
  run.arrange(make_readme_a_directory);
  RunRequest request = run.request();
  SKIP_IF_MISSING(request);
  const RunResult first = blackbox::run(request);
  expect_panic(first, kFailure);
  if (!blackbox::why_missing(Feature::fixed_layout)) request.fixed_layout = true;
  const RunResult second = blackbox::run(request);
  expect_panic(second, kFailure);
  EXPECT_EQ(second.err, first.err) << "the same failure, another report";
}

// ---- Standard descriptors closed --------------------------------------------

// Started with standard input closed, or all three standard descriptors,
// as a daemon or a careless runner may start it: README.md then gets
// descriptor 0, which must be closed and checked like any other. Where
// standard error is closed too, only the exit status tells a failed close.
struct ClosedCase {
  const char* name;
  std::vector<int> closed;
  const char* injected = nullptr;  // a fault, as for strace -e inject=
  int exit_status = 0;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class StandardDescriptorsClosed : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(StandardDescriptorsClosed, ReadmeIsStillWrittenAndClosedWithCare) {
  const ClosedCase& c = GetParam();
  const CaseRun run;
  const RunRequest request = run.request(
      both([&c](RunRequest& r) { r.closed_descriptors = c.closed; }, injected(c.injected)));
  SKIP_IF_MISSING(request);
  const RunResult result = blackbox::run(request);
  expect_injected(run, request);
  EXPECT_EQ(read_file(run.directory.path() / "README.md"), kContent);
  const bool error_open =
      std::find(c.closed.begin(), c.closed.end(), STDERR_FILENO) == c.closed.end();
  if (c.exit_status == 2 && error_open) {
    expect_panic(result, "write README.md: " + described_as(EIO));
  } else {
    expect_exit(result, c.exit_status);
    EXPECT_EQ(result.err, error_open ? std::string(kReportLine) : std::string());
  }
  // qemu opens files of its own, which take the lowest descriptors.
  if (!kActionUnderQemu) {
    in_log([](const std::string& log, const RunResult& /*result*/) {
      EXPECT_NE(log.find("\"README.md\", O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 0\n"),
                std::string::npos)
          << "README.md did not get descriptor 0:\n"
          << log;
    })({run, result});
  }
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardDescriptorsClosed,
    ::testing::Values(ClosedCase{.name = "StandardInput", .closed = {STDIN_FILENO}},
                      ClosedCase{.name = "StandardInputAndCloseFails",
                                 .closed = {STDIN_FILENO},
                                 .injected = "close:error=EIO:when=1",
                                 .exit_status = 2},
                      ClosedCase{.name = "AllThree",
                                 .closed = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
                      ClosedCase{.name = "AllThreeAndCloseFails",
                                 .closed = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
                                 .injected = "close:error=EIO:when=1",
                                 .exit_status = 2}),
    ::testing::PrintToStringParamName());

// ---- Another holder of standard error --------------------------------------

// A shell, Node or a build tool that shares its standard error with the
// action may set and clear O_NONBLOCK on it at any time. Whichever way the
// flag stood at each of the action's calls, while it waits for room in a
// full pipe, its report must arrive whole: on the success path the report
// line, on the failure path the whole failure report. A loss came in 1 run
// of 20 to 1 of 3; 100 runs miss a loss of 1 in 20 with odds of 0.6%.
TEST(FlippedNonBlocking, NoRunLosesItsReport) {
  constexpr int kRuns = 100;
  std::vector<int> lost;
  for (int i = 0; i < kRuns; ++i) {
    const bool failing = i % 2 == 1;
    const CaseRun run;
    if (failing) run.arrange(make_readme_a_directory);
    const RunRequest request =
        run.request(both(standard_error(StandardError::flipped_full_pipe), cpu_time_bound()));
    SKIP_IF_MISSING(request);
    const RunResult result = blackbox::run(request);
    SCOPED_TRACE("run " + std::to_string(i));
    if (failing) {
      expect_panic(result, kFailure);
      if (!result.err.starts_with(std::string(kReportLine) + "panic: ")) lost.push_back(i);
    } else {
      expect_exit(result, 0);
      EXPECT_EQ(read_file(run.directory.path() / "README.md"), kContent);
      if (result.err != kReportLine) lost.push_back(i);
    }
    EXPECT_LT(result.cpu_seconds, kWaitCpuSeconds);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRuns << " runs lost their report";
}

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
    ::testing::PrintToStringParamName());

}  // namespace

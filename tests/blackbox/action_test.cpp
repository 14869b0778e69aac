// Black-box cases, as tables: the real executable, started in a fresh
// directory per case, judged by the directory afterwards, its standard
// streams and its exit status. What a case starts the action with is in
// settings.h, what it checks in checks.h and strace_log.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "action_texts.h"
#include "action_under_test.h"
#include "case_run.h"
#include "checks.h"
#include "child_process.h"
#include "described_as.h"
#include "feature.h"
#include "feature_probe.h"
#include "platform.h"
#include "read_file.h"
#include "settings.h"
#include "strace_log.h"

namespace blackbox {
namespace {

using testing_support::described_as;
using testing_support::read_file;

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

// The open of README.md, as strace logged it, asked for `flag`, among what
// the C library adds (musl adds O_LARGEFILE).
Check opened_with(std::string flag) {
  return in_log([flag = std::move(flag)](const std::string& log, const RunResult& /*result*/) {
    constexpr std::string_view kPath = "\"README.md\", ";
    const std::vector<std::string> lines = lines_of(log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&flag, kPath](const std::string& line) {
                              const std::size_t at = line.find(kPath);
                              if (!line.starts_with("open") || at == std::string::npos) {
                                return false;
                              }
                              const std::size_t from = at + kPath.size();
                              const std::string flags =
                                  "|" + line.substr(from, line.find(',', from) - from) + "|";
                              return flags.find("|" + flag + "|") != std::string::npos;
                            }))
        << "README.md was not opened with " << flag << ":\n"
        << log;
  });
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
        // A terminal that README.md leads to never becomes the run's
        // controlling terminal, whose hang-up would signal it.
        SuccessCase{.name = "OpensWithoutTakingATerminal",
                    .setting = under_strace({.traced = Traced::readme}),
                    .checks = {opened_with("O_NOCTTY")}},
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
        SuccessCase{.name = "InterruptedOpenIsRetried",
                    .setting = injected("open,openat:error=EINTR:when=1")},
        SuccessCase{.name = "InterruptedWriteIsRetried",
                    .setting = injected("write:error=EINTR:when=1")},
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
    if (kExpectsLinux) {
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
        // The long program name lengthens each frame's module, which only a
        // trace that names them shows: a fully static build's are addresses.
        ReportCase{.name = "ReportLongerThanMacPipeBuf",
                   .setting = both(both(standard_error(StandardError::packet_pipe),
                                        program_name(std::string(200, 'w'))),
                                   needs(Feature::named_frames)),
                   .checks = {whole_report(kFailure), writes_as_pipe_buf_allows()}},
        // The same under strace: the waits after the answer are short
        // sleeps, one after each write that found no room but the first.
        ReportCase{
            .name = "PollAnswersInvalidThenSleeps",
            .setting = both(both(standard_error(StandardError::full_nonblocking_pipe),
                                 poll_answers_invalid()),
                            under_strace({.traced = Traced::everything})),
            .checks = {whole_report(kFailure), polls_answered_invalid(), waited_without_spinning(),
                       in_log(expect_sleeps_after_an_invalid_poll)}},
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
  if (!why_missing(Feature::fixed_layout)) request.fixed_layout = true;
  const RunResult second = blackbox::run(request);
  expect_panic(second, kFailure);
  EXPECT_EQ(second.err, first.err) << "the same failure, another report";
}

// ---- Standard error, whichever way the run ends ----------------------------

// Each setting of standard error below is met by both endings of a run: one
// that writes the file (exit status 0, README.md holding the content) and
// one that cannot (README.md a directory: exit status 2, kFailure, the
// directory as it was). However standard error takes the run's words, the
// exit status is the file's outcome.
enum class Ending { succeeds, fails };

struct EitherWayCase {
  const char* name;
  Setting setting;
  // Whether standard error gets the run's words (the report line, then
  // after a failure the whole report) or nothing, each given up.
  bool heard = true;
  std::vector<Check> checks = {};  // for either ending
  std::vector<Check> on_success = {};
  std::vector<Check> on_failure = {};
};

void PrintTo(const EitherWayCase& c, std::ostream* os) { *os << c.name; }

class StandardErrorEitherWay : public ::testing::TestWithParam<std::tuple<EitherWayCase, Ending>> {
};

TEST_P(StandardErrorEitherWay, ExitStatusFollowsTheFile) {
  const auto& [c, ending] = GetParam();
  const bool fails = ending == Ending::fails;
  const CaseRun run;
  if (fails) run.arrange(make_readme_a_directory);
  const std::string before = snapshot(run.directory.path());
  const RunRequest request = run.request(c.setting);
  SKIP_IF_MISSING(request);

  const RunResult result = blackbox::run(request);
  expect_injected(run, request);
  expect_exit(result, fails ? 2 : 0);
  EXPECT_EQ(result.out, "");
  if (!c.heard) {
    EXPECT_EQ(result.err, "");
  } else if (fails) {
    expect_panic(result, kFailure);
  } else {
    EXPECT_EQ(result.err, kReportLine);
  }
  for (const Check& check : c.checks) check({run, result});
  for (const Check& check : fails ? c.on_failure : c.on_success) check({run, result});
  if (fails) {
    EXPECT_EQ(snapshot(run.directory.path()), before);
  } else {
    const fs::path written = run.directory.path() / "README.md";
    EXPECT_EQ(read_file(written), kContent);
    EXPECT_EQ(mode_of(written), 0644);
    EXPECT_EQ(names_in(run.directory.path()), std::vector<std::string>{"README.md"});
  }
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardErrorEitherWay,
    ::testing::Combine(
        ::testing::Values(
            // Parallel runners share one pipe: neither the report line nor
            // the report may be split.
            EitherWayCase{.name = "PacketPipe",
                          .setting = standard_error(StandardError::packet_pipe),
                          .on_success = {standard_error_writes({std::string(kReportLine)})},
                          .on_failure = {report_in_writes(1)}},
            EitherWayCase{.name = "WithoutReader",
                          .setting = standard_error(StandardError::pipe_without_reader),
                          .heard = false},
            EitherWayCase{.name = "FullAndNonBlocking",
                          .setting = standard_error(StandardError::full_nonblocking_pipe),
                          .checks = {waited_without_spinning()}},
            // macOS's poll answers POLLNVAL for a terminal reached through
            // /dev/tty, which is open: the wait goes on with short sleeps.
            EitherWayCase{.name = "FullAndPollAnswersInvalid",
                          .setting = both(standard_error(StandardError::full_nonblocking_pipe),
                                          poll_answers_invalid()),
                          .checks = {polls_answered_invalid(), waited_without_spinning()}},
            // A blocking file that keeps answering EAGAIN: what it was to
            // get is given up at once.
            EitherWayCase{.name = "KeepsAnsweringEAGAIN",
                          .setting = both(under_strace({.inject = {"write:error=EAGAIN:when=1+"},
                                                        .traced = Traced::standard_error}),
                                          cpu_time_bound()),
                          .heard = false,
                          .checks = {waited_without_spinning()}},
            // A full stream socket shut down mid-wait: by its own end for
            // writing, or by its peer for reading. Linux's poll tells
            // neither; a write fails with EPIPE. What it was to get is
            // given up, as a blocking write would give it up.
            EitherWayCase{.name = "ShutDownMidWait",
                          .setting = both(standard_error(StandardError::socket_shut_wr),
                                          ends_within(std::chrono::seconds(5))),
                          .heard = false,
                          .checks = {waited_without_spinning()}},
            EitherWayCase{.name = "PeerStopsReadingMidWait",
                          .setting = both(standard_error(StandardError::socket_shut_rd),
                                          ends_within(std::chrono::seconds(5))),
                          .heard = false,
                          .checks = {waited_without_spinning()}},
            // The second write is interrupted: the report line after a run
            // that wrote the file (the first was the content), the report
            // after one that could not (the first was the report line).
            EitherWayCase{.name = "SecondWriteInterrupted",
                          .setting = under_strace({.inject = {"write:error=EINTR:when=2"},
                                                   .traced = Traced::everything}),
                          .on_failure = {in_log(expect_report_in_one_write)}}),
        ::testing::Values(Ending::succeeds, Ending::fails)),
    [](const ::testing::TestParamInfo<std::tuple<EitherWayCase, Ending>>& row) {
      return std::string(std::get<0>(row.param).name) +
             (std::get<1>(row.param) == Ending::succeeds ? "_Succeeds" : "_Fails");
    });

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
      // open( or openat(, as the C library calls it, with its own flags.
      const std::vector<std::string> lines = lines_of(log);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) {
                                return line.starts_with("open") &&
                                       line.find(
                                           "\"README.md\", O_RDWR|O_CREAT|O_NOCTTY|O_TRUNC") !=
                                           std::string::npos &&
                                       line.ends_with(") = 0");
                              }))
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

// ---- A terminal README.md leads to ------------------------------------------

// Started as a session leader without a controlling terminal (a service, a
// run under setsid), with README.md a link to a pseudo-terminal's replica
// that no process holds: the content reaches the terminal, and the terminal
// never becomes the run's controlling one, whose hang-up would signal it.
// While the run waits for room in its full standard error, Linux tells the
// terminal's session through its manager (TIOCGSID): none. The terminal's
// output processing is off (no OPOST), so the manager reads the very bytes
// the action wrote: a line feed would not arrive as "\r\n".
TEST(TerminalReadme, NeverBecomesTheControllingTerminal) {
  if (!kExpectsLinux) GTEST_SKIP() << "only Linux tells a terminal's session through its manager";
  const CaseRun run;
  const int manager = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(manager, 0) << std::generic_category().message(errno);
  const struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_manager{manager};
  ASSERT_EQ(::grantpt(manager), 0);
  ASSERT_EQ(::unlockpt(manager), 0);
  termios modes{};
  ASSERT_EQ(::tcgetattr(manager, &modes), 0) << std::generic_category().message(errno);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(::tcsetattr(manager, TCSANOW, &modes), 0) << std::generic_category().message(errno);
  const char* name = ::ptsname(manager);  // NOLINT(concurrency-mt-unsafe): one thread
  ASSERT_NE(name, nullptr) << std::generic_category().message(errno);
  const std::string replica = name;
  if (const std::optional<Identity> user = unprivileged_identity()) {
    ASSERT_EQ(::chown(replica.c_str(), user->uid, user->gid), 0);  // its own terminal
  }
  link_readme_to(run.directory.path(), replica.c_str());
  RunRequest request = run.request(standard_error(StandardError::full_nonblocking_pipe));
  request.new_session = true;
  SKIP_IF_MISSING(request);

  std::string arrived;
  pid_t session = -1;
  std::thread watcher([&] {
    // Once the content has arrived, the file has been opened; the run then
    // waits for room in standard error (for up to 1 s).
    std::array<char, 64> buffer{};
    for (pollfd entry{manager, POLLIN, 0};
         arrived.size() < kContent.size() && ::poll(&entry, 1, 5000) > 0;) {
      const ssize_t got = ::read(manager, buffer.data(), buffer.size());
      if (got <= 0) break;
      arrived.append(buffer.data(), static_cast<std::size_t>(got));
    }
    session = ::tcgetsid(manager);
  });
  const RunResult result = blackbox::run(request);
  watcher.join();
  // Whatever came past the content's length, written before the exit.
  std::array<char, 64> rest{};
  for (pollfd entry{manager, POLLIN, 0}; ::poll(&entry, 1, 0) > 0;) {
    const ssize_t got = ::read(manager, rest.data(), rest.size());
    if (got <= 0) break;
    arrived.append(rest.data(), static_cast<std::size_t>(got));
  }
  expect_exit(result, 0);
  EXPECT_EQ(result.err, kReportLine);
  EXPECT_EQ(arrived, kContent);
  EXPECT_EQ(session, -1) << "the run took the terminal as its controlling one: session " << session;
}

// ---- Another holder of standard error --------------------------------------

// A shell, Node or a build tool that shares its standard error with the
// action may set and clear O_NONBLOCK on it at any time. Whichever way the
// flag stood at each of the action's calls, while it waits for room in a
// full pipe, its report must arrive whole: on the success path the report
// line, on the failure path the whole failure report. Every run must have
// been flipped: its flipper cleared the flag at least once.
struct FlippedCase {
  std::string name;
  Setting setting;
  int runs;
};

void PrintTo(const FlippedCase& c, std::ostream* os) { *os << c.name; }

class FlippedNonBlocking : public ::testing::TestWithParam<FlippedCase> {};

TEST_P(FlippedNonBlocking, NoRunLosesItsReport) {
  const FlippedCase& c = GetParam();
  std::vector<int> lost;
  for (int i = 0; i < c.runs; ++i) {
    const CaseRun run;
    const RunRequest request = run.request(both(c.setting, cpu_time_bound()));
    SKIP_IF_MISSING(request);
    // With no descriptor left to open, every run fails to open README.md.
    const auto nofile = request.limits.find(RLIMIT_NOFILE);
    const bool no_descriptors = nofile != request.limits.end() && nofile->second == 0;
    const bool failing = no_descriptors || i % 2 == 1;
    if (failing && !no_descriptors) run.arrange(make_readme_a_directory);
    const RunResult result = blackbox::run(request);
    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_GT(result.flag_clears, 0U) << "the flipper never cleared the flag";
    if (failing) {
      expect_panic(result, no_descriptors ? "open README.md: " + described_as(EMFILE) : kFailure);
      if (!result.err.starts_with(std::string(kReportLine) + "panic: ")) lost.push_back(i);
    } else {
      expect_exit(result, 0);
      EXPECT_EQ(read_file(run.directory.path() / "README.md"), kContent);
      if (result.err != kReportLine) lost.push_back(i);
    }
    waited_without_spinning()({run, result});
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << c.runs << " runs lost their report";
}

// A loss came in 1 run of 20 to 1 of 3 with one writer and a poll that
// works; 100 runs miss a loss of 1 in 20 with odds of 0.6%. With a second
// writer, or with poll failing, it came in 1 run of 40 to 1 of 6: 1000 runs
// miss a loss of 1 in 200 with odds of 0.7%. A run with poll failing takes
// about 50 ms, so its 1000 runs are four rows of 250 (PollFails1of4 ...),
// which CTest runs side by side: a loss in any fails the step, so the odds
// stay those of 1000 runs. tests/blackbox/long_rows.cmake starts them first.
std::vector<FlippedCase> flipped_cases() {
  std::vector<FlippedCase> cases = {{.name = "OneWriter",
                                     .setting = standard_error(StandardError::flipped_full_pipe),
                                     .runs = 100},
                                    {.name = "SecondWriter",
                                     .setting = standard_error(StandardError::flipped_shared_pipe),
                                     .runs = 1000}};
  constexpr int kPollFailsRows = 4;
  for (int row = 1; row <= kPollFailsRows; ++row) {
    cases.push_back(
        {.name = "PollFails" + std::to_string(row) + "of" + std::to_string(kPollFailsRows),
         .setting = both(standard_error(StandardError::flipped_full_pipe), poll_fails()),
         .runs = 1000 / kPollFailsRows});
  }
  return cases;
}

// NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): see Setting
INSTANTIATE_TEST_SUITE_P(Cases, FlippedNonBlocking, ::testing::ValuesIn(flipped_cases()),
                         ::testing::PrintToStringParamName());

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
  const blackbox::SharedRun shared = run_sharing_standard_error(requests);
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
}  // namespace blackbox

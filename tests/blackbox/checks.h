// What a case checks of a run: how it ended, the failure report, and the
// checks its table names beyond the file and the exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "case_run.h"
#include "child_process.h"

namespace blackbox {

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

// Where the request injected faults, strace's log shows it did.
void expect_injected(const CaseRun& run, const RunRequest& request);

// The action started, ran to its end and exited with `status`.
void expect_exit(const RunResult& result, int status);

// The report line, then "panic: " and the error text, an empty line, and a
// trace of numbered frames, one a line and free of control bytes, each
// ending in its module and offset where the binary has names, main among
// them; a count of frames left out only after a full trace, and never of
// none.
void expect_panic(const RunResult& result, const std::string& error_text);

struct Outcome {
  const CaseRun& run;
  const RunResult& result;
};

using Check = std::function<void(const Outcome&)>;

Check standard_error_holds(std::string expected);

// The whole failure report, as expect_panic reads it.
Check whole_report(std::string error_text);

// With a packet pipe: what each write to standard error brought.
Check standard_error_writes(std::vector<std::string> expected);

// With a packet pipe: the report line, then the report in `writes` writes.
Check report_in_writes(std::size_t writes);

Check not_in_trace(std::string text);

// The main program's module as the trace shows it, followed by its offset.
// glibc's loader names it after the name it was started under, which the
// case chose (`shown`, escaped and perhaps cut, with what comes before it);
// macOS's after the path it was loaded from. POSIX leaves that open, so
// the POSIX-only suite takes either.
Check main_module_shown_as(std::string shown);

// Checks on strace's log of the run.
Check in_log(std::function<void(const std::string& log, const RunResult& result)> check);

// The library that makes poll answer as macOS's answered the action's
// polls (poll_answers_invalid), so the case met what it was made for.
Check polls_answered_invalid();

// What every wait row checks: the run was not killed at its CPU limit
// (cpu_time_bound), and it waited rather than spun (see kWaitCpuSeconds).
Check waited_without_spinning();

}  // namespace blackbox

// Reading strace's log of a run (strace -o): its lines, counts of calls,
// and the checks the cases make on it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace blackbox {

// The log's name in the capture directory.
inline constexpr const char* kTraceLogName = "strace.log";

std::vector<std::string> lines_of(const std::string& text);

// How many of the logged calls in [begin, end) are calls of one of `calls`.
std::ptrdiff_t count_calls(std::vector<std::string>::const_iterator begin,
                           std::vector<std::string>::const_iterator end,
                           std::initializer_list<std::string_view> calls);

// Writes that answered EAGAIN: a handful for a wait, thousands for a spin.
std::ptrdiff_t writes_that_found_no_room(const std::string& log);

// Checks, each given the log and the run's result.
//
// The failure report (all of standard error after the report line) went out
// in one successful write to descriptor 2, writing every byte.
void expect_report_in_one_write(const std::string& log, const RunResult& result);
// The same, after a write that found the pipe full.
void expect_report_met_a_full_pipe(const std::string& log, const RunResult& result);
// README.md closed once: a close that a signal interrupted has released the
// descriptor, and a second one could close another file's.
void expect_one_close(const std::string& log, const RunResult& result);
// From the first EAGAIN to the write that succeeded: one poll, which said
// the descriptor was ready, then only short sleeps, one after each EAGAIN
// that followed.
void expect_sleeps_after_a_ready_poll(const std::string& log, const RunResult& result);
// The same where the poll said POLLNVAL of an open descriptor, answered by
// the library that makes poll answer as macOS's, which the kernel never
// sees: no poll in the log, and a sleep after each EAGAIN but the first.
void expect_sleeps_after_an_invalid_poll(const std::string& log, const RunResult& result);

}  // namespace blackbox

// Reading strace's log of a run: its lines, counts of calls, and what the
// cases check in it.
#include "strace_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "action_texts.h"

namespace blackbox {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The failure report (all of standard error after the report line) went out
// in one successful write, which strace logged as a write to descriptor 2
// starting "panic: " and writing every byte.
void expect_report_in_one_write(const std::string& log, const RunResult& result) {
  const std::string report_size = std::to_string(result.err.size() - kReportLine.size());
  std::size_t whole = 0;
  // Lines such as: write(2, "panic: open README.md: is a dire"..., 326) = 326
  for (const std::string& line : lines_of(log)) {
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

// How many of the logged calls in [begin, end) are calls of one of `calls`.
std::ptrdiff_t count_calls(std::vector<std::string>::const_iterator begin,
                           std::vector<std::string>::const_iterator end,
                           std::initializer_list<std::string_view> calls) {
  return std::count_if(begin, end, [&](const std::string& line) {
    return std::any_of(calls.begin(), calls.end(), [&](std::string_view call) {
      return line.starts_with(call) && line.size() > call.size() && line[call.size()] == '(';
    });
  });
}

// README.md closed once: a close that a signal interrupted has released the
// descriptor, and a second one could close another file's.
void expect_one_close(const std::string& log, const RunResult& /*result*/) {
  const std::vector<std::string> lines = lines_of(log);
  EXPECT_EQ(count_calls(lines.begin(), lines.end(), {"close"}), 1) << log;
}

// From the first EAGAIN to the write that succeeded: one poll, which said
// the descriptor was ready, then only short sleeps, one after each EAGAIN
// that followed.
namespace {

// From the first EAGAIN to the write that succeeded: `polls` polls that
// reached the kernel, and a short sleep after each EAGAIN but the first.
void expect_sleeps_after_polls(const std::string& log, std::ptrdiff_t polls) {
  const std::vector<std::string> lines = lines_of(log);
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("write(2, ") && line.find("= -1 EAGAIN") != std::string::npos;
  });
  ASSERT_NE(first, lines.end()) << "no EAGAIN:\n" << log;
  const auto written = std::find_if(first, lines.end(), [](const std::string& line) {
    return line.starts_with("write(2, ") && line.find("= -1") == std::string::npos;
  });
  ASSERT_NE(written, lines.end()) << "the write never succeeded:\n" << log;
  // Only standard error's: the library answering poll marks a file too.
  const std::ptrdiff_t refusals = std::count_if(first, written, [](const std::string& line) {
    return line.starts_with("write(2, ") && line.find("= -1 EAGAIN") != std::string::npos;
  });
  EXPECT_EQ(count_calls(first, written, {"poll", "ppoll"}), polls) << log;
  EXPECT_EQ(count_calls(first, written, {"nanosleep", "clock_nanosleep"}), refusals - 1) << log;
}

}  // namespace

void expect_sleeps_after_a_ready_poll(const std::string& log, const RunResult& /*result*/) {
  expect_sleeps_after_polls(log, 1);
}

void expect_sleeps_after_an_invalid_poll(const std::string& log, const RunResult& /*result*/) {
  expect_sleeps_after_polls(log, 0);
}

std::ptrdiff_t writes_that_found_no_room(const std::string& log) {
  const std::vector<std::string> lines = lines_of(log);
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("write(") && line.find("= -1 EAGAIN") != std::string::npos;
  });
}

}  // namespace blackbox

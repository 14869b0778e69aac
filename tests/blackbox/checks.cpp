// The checks the cases make on a run.
#include "checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "action_texts.h"
#include "action_under_test.h"
#include "platform.h"
#include "read_file.h"
#include "settings.h"

namespace blackbox {
namespace {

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

}  // namespace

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

void expect_exit(const RunResult& result, int status) {
  ASSERT_EQ(result.setup_failure, "");
  EXPECT_TRUE(result.exited) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_status, status) << result.err;
}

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

Check standard_error_holds(std::string expected) {
  return [expected = std::move(expected)](const Outcome& o) { EXPECT_EQ(o.result.err, expected); };
}

Check whole_report(std::string error_text) {
  return [error_text = std::move(error_text)](const Outcome& o) {
    expect_panic(o.result, error_text);
  };
}

Check standard_error_writes(std::vector<std::string> expected) {
  return [expected = std::move(expected)](const Outcome& o) {
    EXPECT_EQ(o.result.err_writes, expected);
  };
}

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

Check main_module_shown_as(std::string shown) {
  return [shown = std::move(shown)](const Outcome& o) {
    const bool as_started = o.result.err.find(shown + "+0x") != std::string::npos;
    const bool as_loaded = o.result.err.find(" (write_a_readme+0x") != std::string::npos;
    if (kExpectsLinux) {
      EXPECT_TRUE(as_started) << shown << " not in:\n" << o.result.err;
    } else {
      EXPECT_TRUE(as_started || as_loaded) << "neither " << shown << " nor the file's name in:\n"
                                           << o.result.err;
    }
  };
}

Check in_log(std::function<void(const std::string& log, const RunResult& result)> check) {
  return [check = std::move(check)](const Outcome& o) {
    const std::optional<std::string> log = o.run.trace_log();
    ASSERT_TRUE(log) << "the case did not run under strace";
    check(*log, o.result);
  };
}

Check waited_without_spinning() {
  return [](const Outcome& o) {
    const std::optional<std::string> log = o.run.trace_log();
    if (!log) {
      EXPECT_LT(o.result.cpu_seconds, kWaitCpuSeconds);
      return;
    }
    EXPECT_LT(o.result.cpu_seconds, kTracedWaitCpuSeconds);
    EXPECT_LE(writes_that_found_no_room(*log), kMostWritesOfAWait)
        << "writes that found no room: a spin";
  };
}

Check polls_answered_invalid() {
  return [](const Outcome& o) {
    EXPECT_FALSE(testing_support::read_file(o.run.captures.path() / kPollMarkName).empty())
        << "no poll of the action was answered POLLNVAL: the library was not loaded";
  };
}

}  // namespace blackbox

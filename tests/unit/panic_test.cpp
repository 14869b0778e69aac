// Abnormal termination: the failure report's message, its trace's first
// frame, exit status 2 whatever the exit handlers would do. The trace's own
// form is tested in trace_test.cpp.
#include "abend/panic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "trace_names.h"

namespace {

using PanicDeathTest = ::testing::Test;

// Would change the exit status if exit handlers ran.
void exit_with_seven() { ::_exit(7); }

TEST_F(PanicDeathTest, ReportsMessageThenTraceAndExitsWithTwo) {
  // The report: the message line, an empty line, then numbered frames, the
  // first being panic itself, with main among the named ones.
  const auto panic_after_atexit = [] {
    std::atexit(exit_with_seven);
    abend::panic("open README.md: permission denied");
  };
  EXPECT_EXIT(panic_after_atexit(), ::testing::ExitedWithCode(2),
              kTraceNamesFunctions
                  ? "^panic: open README.md: permission denied\n\n"
                    "#0 abend::panic\\(abend::Message const&\\)\\+0x.*\n(#[0-9]+ .*\n)*#[0-9]+ "
                    "main\\+0x[0-9a-f]+ .*\n"
                  : "^panic: open README.md: permission denied\n\n"
                    "#0 0x[0-9a-f]+\n(#[0-9]+ 0x[0-9a-f]+\n)+");
}

TEST_F(PanicDeathTest, MessageInPiecesIsJoined) {
  const std::string_view pieces[] = {"write", " ", "README.md", ": ", "file too large"};
  EXPECT_EXIT(abend::panic(pieces), ::testing::ExitedWithCode(2),
              "^panic: write README.md: file too large\n\n#0 ");
}

TEST_F(PanicDeathTest, LongMessageArrivesWhole) {
  EXPECT_EXIT(abend::panic(std::string(20000, 'x')), ::testing::ExitedWithCode(2),
              // No repeat count above 255, POSIX's least RE_DUP_MAX (musl's
              // and macOS's own).
              "^panic: (x{200}){100}\n\n#0 ");
}

}  // namespace

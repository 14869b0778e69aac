// Abnormal termination: the failure report's shape, its trace, exit status 2.
#include "abend/panic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "abend/trace.h"

namespace {

using abend::format_frame;

TEST(FormatFrame, NamedModuleOnlyAndUnknown) {
  EXPECT_EQ(
      format_frame(1, 0x55550000118e, {"write_a_readme", 0x555500000000, "main", 0x555500001100})
          .view(),
      "#1 main+0x8e (write_a_readme+0x118e)");
  EXPECT_EQ(format_frame(2, 0x7f2d1c0271ca, {"libc.so.6", 0x7f2d1c000000, "", 0}).view(),
            "#2 0x00007f2d1c0271ca (libc.so.6+0x271ca)");
  EXPECT_EQ(format_frame(13, 0x4011ce, {}).view(), "#13 0x00000000004011ce");
}

TEST(FormatFrame, OverlongNameIsCut) {
  const std::string name(5000, 'n');
  const abend::FrameLine line = format_frame(0, 0x10, {"m", 0, name, 0});
  EXPECT_TRUE(line.truncated());
  EXPECT_EQ(line.size(), line.capacity());
}

using PanicDeathTest = ::testing::Test;

TEST_F(PanicDeathTest, ReportsMessageThenTraceAndExitsWithTwo) {
  // The report: the message line, an empty line, then numbered frames, the
  // first being panic itself, with main among the named ones.
  EXPECT_EXIT(abend::panic("open README.md: permission denied"), ::testing::ExitedWithCode(2),
              "^panic: open README.md: permission denied\n\n"
              "#0 abend::panic\\(.*\n(#[0-9]+ .*\n)*#[0-9]+ main\\+0x[0-9a-f]+ .*\n");
}

TEST_F(PanicDeathTest, OverlongMessageKeepsItsLineEnds) {
  EXPECT_EXIT(abend::panic(std::string(20000, 'x')), ::testing::ExitedWithCode(2),
              "^panic: x+\\.\\.\\.\n\n#0 ");
}

}  // namespace

// Outside the anonymous namespace, so the test body has an exported name the
// trace can show.
TEST(CaptureTrace, StartsAtItsCallerAndNamesIt) {
  const abend::Trace trace = abend::capture_trace();
  ASSERT_GE(trace.frames().size(), 2u);
  EXPECT_EQ(trace.omitted(), 0u);

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  abend::write_trace(fileno(out), trace);
  std::rewind(out);
  char first_line[1100] = {};
  ASSERT_NE(std::fgets(first_line, sizeof first_line, out), nullptr);
  std::fclose(out);
  EXPECT_EQ(std::string(first_line)
                .rfind("#0 CaptureTrace_StartsAtItsCallerAndNamesIt_Test::TestBody()+0x", 0),
            0u)
      << first_line;
}

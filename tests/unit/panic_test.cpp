// Abnormal termination: the failure report's shape, its trace, exit status 2.
#include "abend/panic.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "abend/trace.h"
#include "call_at_end.h"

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

TEST_F(PanicDeathTest, LongMessageArrivesWhole) {
  EXPECT_EXIT(abend::panic(std::string(20000, 'x')), ::testing::ExitedWithCode(2),
              "^panic: x{20000}\n\n#0 ");
}

std::vector<std::string> lines_of_trace(const abend::Trace& trace) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  abend::write_trace(fileno(out), trace);
  std::rewind(out);
  std::vector<std::string> lines;
  for (char line[1100]; std::fgets(line, sizeof line, out) != nullptr;) lines.emplace_back(line);
  std::fclose(out);
  return lines;
}

// Calls itself `depth` times, then takes a trace.
[[gnu::noinline]] abend::Trace trace_at_depth(int depth) {
  if (depth == 0) return abend::capture_trace();
  abend::Trace trace = trace_at_depth(depth - 1);
  // Keeps the call from becoming a jump, which would leave no frame.
  asm volatile("" : : "r"(&trace) : "memory");
  return trace;
}

TEST(WriteTrace, CountsTheFramesPastItsLimit) {
  const abend::Trace trace = trace_at_depth(2 * abend::Trace::kMaxFrames);
  ASSERT_EQ(trace.frames().size(), abend::Trace::kMaxFrames);
  ASSERT_GT(trace.omitted(), abend::Trace::kMaxFrames);
  const std::vector<std::string> lines = lines_of_trace(trace);
  ASSERT_EQ(lines.size(), abend::Trace::kMaxFrames + 1);
  EXPECT_EQ(lines.back(), "... " + std::to_string(trace.omitted()) + " more frames\n");
  EXPECT_EQ(lines[lines.size() - 2].rfind("#63 ", 0), 0u) << lines[lines.size() - 2];
}

}  // namespace

// The return address that ends_with_a_call leaves lies past its end; the
// trace must still name it. The check fails loudly if the build did not put
// the call last, rather than passing without testing anything.
extern "C" void trace_from_a_call_at_the_end() {
  const abend::Trace trace = abend::capture_trace();
  if (trace.frames().size() < 2) ::_exit(4);
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): only looked up
  const auto* return_address = reinterpret_cast<const void*>(trace.frames()[1].address);
  if (::dladdr(return_address, &info) != 0 && info.dli_sname != nullptr &&
      std::string_view(info.dli_sname) == "ends_with_a_call") {
    std::fputs("the call is not the last instruction of ends_with_a_call\n", stderr);
    ::_exit(3);
  }
  abend::write_trace(STDERR_FILENO, trace);
  ::_exit(0);
}

TEST(CaptureTraceDeathTest, NamesACallerWhoseCallIsItsLastInstruction) {
  EXPECT_EXIT(ends_with_a_call(), ::testing::ExitedWithCode(0),
              "^#0 trace_from_a_call_at_the_end\\+0x[0-9a-f]+ .*\n#1 ends_with_a_call\\+0x");
}

// Outside the anonymous namespace, so the test body has an exported name the
// trace can show.
TEST(CaptureTrace, StartsAtItsCallerAndNamesIt) {
  const abend::Trace trace = abend::capture_trace();
  ASSERT_GE(trace.frames().size(), 2u);
  EXPECT_EQ(trace.omitted(), 0u);

  const std::vector<std::string> lines = lines_of_trace(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("#0 CaptureTrace_StartsAtItsCallerAndNamesIt_Test::TestBody()+0x", 0),
            0u)
      << lines[0];
}

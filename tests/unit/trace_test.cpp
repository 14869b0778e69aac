// The trace: each frame's line, the count of frames left out, and a capture
// that starts at its caller and names it.
#include "abend/trace.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abend/report_writer.h"
#include "call_at_end.h"
#include "trace_names.h"

namespace {

abend::FrameLine format_frame(std::size_t index, std::uintptr_t address,
                              const abend::Location& location) {
  abend::FrameLine line;
  abend::format_frame(line, index, address, location);
  return line;
}

TEST(FormatFrame, NamedModuleOnlyAndUnknown) {
  EXPECT_EQ(
      format_frame(1, 0x55550000118e, {"write_a_readme", 0x555500000000, "main", 0x555500001100})
          .view(),
      "#1 main+0x8e (write_a_readme+0x118e)");
  // No absolute address where the module is known: it moves from run to run.
  EXPECT_EQ(format_frame(2, 0x7f2d1c0271ca, {"libc.so.6", 0x7f2d1c000000, "", 0}).view(),
            "#2 (libc.so.6+0x271ca)");
  EXPECT_EQ(format_frame(13, 0x4011ce, {}).view(), "#13 0x00000000004011ce");
}

TEST(FormatFrame, EscapesEveryByteOutsidePrintableAscii) {
  // DEL, a backslash, a control byte and the two bytes of a UTF-8 letter,
  // which must not be sign-extended on the way.
  EXPECT_EQ(format_frame(0, 0x10, {"a\x7f\\\n\xc3\xa9", 0, "f\x1b", 0}).view(),
            R"(#0 f\x1b+0x10 (a\x7f\\\x0a\xc3\xa9+0x10))");
}

// Over-long names are cut at a whole escape and marked, and the offsets and
// the room for the line end survive.
TEST(FormatFrame, OverlongNamesAreCutKeepingTheOffsets) {
  const std::string control_bytes(2000, '\x01');
  const std::string plain(5000, 'n');
  for (const auto& [function, module] :
       {std::pair{control_bytes, control_bytes}, std::pair{plain, std::string("m")},
        std::pair{std::string("f"), control_bytes}, std::pair{std::string(), control_bytes}}) {
    const abend::FrameLine line = format_frame(7, 0x1234, {module, 0x1000, function, 0x1200});
    const std::string_view text = line.view();
    EXPECT_LT(text.size(), line.capacity()) << "no room left for the line end";
    EXPECT_TRUE(text.ends_with(module.size() > 1 ? "...+0x234)" : "(m+0x234)")) << text;
    if (function.size() > 1) {
      EXPECT_NE(text.find("...+0x34 ("), std::string_view::npos) << text;
    } else if (function == "f") {
      EXPECT_TRUE(text.starts_with("#7 f+0x34 (")) << text;
    }
    // A cut escape would leave "\x0" or "\x" right before the marker.
    for (std::size_t at = text.find("..."); at != std::string_view::npos;
         at = text.find("...", at + 3)) {
      const std::string_view before = text.substr(0, at);
      EXPECT_FALSE(before.ends_with("\\") || before.ends_with("\\x") || before.ends_with("\\x0"))
          << text;
    }
  }
}

void write_trace_to(int fd, const abend::Trace& trace) {
  abend::ReportBuffer buffer;
  abend::ReportWriter report(fd, buffer);
  abend::write_trace(report, trace);
  report.flush();
}

std::vector<std::string> lines_of_trace(const abend::Trace& trace) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  write_trace_to(fileno(out), trace);
  std::rewind(out);
  std::vector<std::string> lines;
  for (char line[1100]; std::fgets(line, sizeof line, out) != nullptr;) lines.emplace_back(line);
  std::fclose(out);
  return lines;
}

// Calls itself `depth` times, then takes a trace.
[[gnu::noinline]] abend::Trace trace_at_depth(int depth) {
  if (depth == 0) {
    abend::Trace trace;
    abend::capture_trace(trace);
    return trace;
  }
  abend::Trace trace = trace_at_depth(depth - 1);
  // Keeps the call from becoming a jump, which would leave no frame.
  asm volatile("" : : "r"(&trace) : "memory");
  return trace;
}

// A full trace with nothing left out has no count line; one frame more
// has "1 more frame".
TEST(WriteTrace, CountLineOnlyForFramesLeftOut) {
  abend::Trace trace;
  for (std::size_t i = 0; i < abend::Trace::kMaxFrames; ++i) trace.add({0x10, false});
  std::vector<std::string> lines = lines_of_trace(trace);
  ASSERT_EQ(lines.size(), abend::Trace::kMaxFrames);
  EXPECT_EQ(lines.back().rfind("#63 ", 0), 0u) << lines.back();

  trace.add({0x10, false});
  lines = lines_of_trace(trace);
  ASSERT_EQ(lines.size(), abend::Trace::kMaxFrames + 1);
  EXPECT_EQ(lines.back(), "... 1 more frame\n");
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
  abend::Trace trace;
  abend::capture_trace(trace);
  if (trace.frames().size() < 2) ::_exit(4);
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): only looked up
  const auto* return_address = reinterpret_cast<const void*>(trace.frames()[1].address);
  if (::dladdr(return_address, &info) != 0 && info.dli_sname != nullptr &&
      std::string_view(info.dli_sname) == "ends_with_a_call") {
    std::fputs("the call is not the last instruction of ends_with_a_call\n", stderr);
    ::_exit(3);
  }
  write_trace_to(STDERR_FILENO, trace);
  ::_exit(0);
}

TEST(CaptureTraceDeathTest, NamesACallerWhoseCallIsItsLastInstruction) {
  if (!kTraceNamesFunctions) GTEST_SKIP() << kNoNames;
  EXPECT_EXIT(ends_with_a_call(), ::testing::ExitedWithCode(0),
              "^#0 trace_from_a_call_at_the_end\\+0x[0-9a-f]+ .*\n#1 ends_with_a_call\\+0x");
}

// Outside the anonymous namespace, so the test body has an exported name the
// trace can show.
TEST(CaptureTrace, StartsAtItsCallerAndNamesIt) {
  if (!kTraceNamesFunctions) GTEST_SKIP() << kNoNames;
  abend::Trace trace;
  abend::capture_trace(trace);
  ASSERT_GE(trace.frames().size(), 2u);
  EXPECT_EQ(trace.omitted(), 0u);

  const std::vector<std::string> lines = lines_of_trace(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("#0 CaptureTrace_StartsAtItsCallerAndNamesIt_Test::TestBody()+0x", 0),
            0u)
      << lines[0];

  // The module offset is the frame's own address less the module's base,
  // not that of the byte before it, which is only where the name is sought.
  const abend::Frame frame = trace.frames()[0];
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): only looked up
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(frame.address - 1), &info), 0);
  char offset[32];
  std::snprintf(
      offset, sizeof offset, "+0x%lx)\n",
      static_cast<unsigned long>(frame.address - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  EXPECT_TRUE(lines[0].ends_with(offset)) << lines[0] << " does not end in " << offset;

  // The function offset is the same address less the symbol's start.
  ASSERT_NE(info.dli_saddr, nullptr);
  std::snprintf(
      offset, sizeof offset, "()+0x%lx (",
      static_cast<unsigned long>(frame.address - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
  EXPECT_NE(lines[0].find(offset), std::string::npos) << lines[0] << " does not hold " << offset;
}

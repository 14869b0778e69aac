// Descriptions of error numbers: the named texts, the form of every
// description the platform has, and both forms of strerror_r.
#include "support/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "described_as.h"

#ifdef __GLIBC__
// glibc's POSIX strerror_r, which its headers declare only without
// _GNU_SOURCE, and C++ always has that.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own name
extern "C" int __xpg_strerror_r(int errnum, char* buffer, std::size_t size);
#endif

namespace {

using support::describe_errno;
using support::detail::describe_errno_with;
using support::detail::normalize_description;
using support::detail::strerror_r_result;
using testing_support::described_as;

TEST(DescribeErrno, NamedDescriptions) {
  EXPECT_EQ(describe_errno(EACCES).view(), "permission denied");
  EXPECT_EQ(describe_errno(EISDIR).view(), "is a directory");
  EXPECT_EQ(describe_errno(EROFS).view(), "read-only file system");
  EXPECT_EQ(describe_errno(ENOSPC).view(), "no space left on device");
}

TEST(DescribeErrno, UnknownNumbersAreSpelledOut) {
  EXPECT_EQ(describe_errno(100000).view(), "errno 100000");
  EXPECT_EQ(describe_errno(-3).view(), "errno -3");
}

// Like musl's: each form succeeds for every number, and gives one generic
// text for the numbers it does not know.
int posix_generic_for_unknown(int errnum, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s",
                errnum == EACCES ? "Permission denied" : "No error information");
  return 0;
}
char* gnu_generic_for_unknown(int errnum, char* /*buffer*/, std::size_t /*size*/) {
  static char known[] = "Permission denied";
  static char generic[] = "No error information";
  return errnum == EACCES ? known : generic;
}

TEST(DescribeErrno, GenericTextForAnUnknownNumberIsSpelledOut) {
  EXPECT_EQ(describe_errno_with(EACCES, posix_generic_for_unknown).view(), "permission denied");
  EXPECT_EQ(describe_errno_with(4000, posix_generic_for_unknown).view(), "errno 4000");
  EXPECT_EQ(describe_errno_with(EACCES, gnu_generic_for_unknown).view(), "permission denied");
  EXPECT_EQ(describe_errno_with(4000, gnu_generic_for_unknown).view(), "errno 4000");
}

TEST(DescribeErrno, LeavesErrnoAsItWas) {
  errno = EAGAIN;
  (void)describe_errno(100000);
  EXPECT_EQ(errno, EAGAIN);
}

// Every number the platform describes comes out as the tests expect it: the
// C library's own text, in the one form, whole.
TEST(DescribeErrno, EveryKnownNumberHasTheForm) {
  int described = 0;
  for (int errnum = 1; errnum < 4096; ++errnum) {
    const std::string text(describe_errno(errnum).view());
    if (text == "errno " + std::to_string(errnum)) continue;
    ++described;
    EXPECT_EQ(text, described_as(errnum)) << "errno " << errnum;
  }
  EXPECT_GT(described, 30);  // the loop really saw the platform's table
}

// Every number the C library describes keeps its own text, put into form:
// none is taken for the text the library gives numbers it cannot describe
// (musl's "No error information", as long as its "Socket not connected"),
// and none comes out as "errno N".
std::string library_text(int errnum) {
  return std::strerror(errnum);  // NOLINT(concurrency-mt-unsafe): the tests run on one thread
}

TEST(DescribeErrno, EveryDescribedNumberKeepsItsText) {
  const std::string unknown = library_text(std::numeric_limits<int>::max());
  int described = 0;
  for (int errnum = 1; errnum < 4096; ++errnum) {
    const std::string raw = library_text(errnum);
    if (raw == unknown || raw.starts_with("Unknown error")) continue;
    ++described;
    EXPECT_EQ(describe_errno(errnum).view(), normalize_description(raw.c_str(), errnum).view())
        << "errno " << errnum << ": \"" << raw << '"';
  }
  EXPECT_GT(described, 30);
}

struct NormalizeCase {
  const char* raw;
  const char* expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << '"' << (c.raw ? c.raw : "null") << '"';
}

class NormalizeDescription : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeDescription, PutsIntoForm) {
  EXPECT_EQ(normalize_description(GetParam().raw, 42).view(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Raw, NormalizeDescription,
    ::testing::Values(NormalizeCase{"Permission denied", "permission denied"},
                      NormalizeCase{"Is a directory", "is a directory"},
                      NormalizeCase{"Read-only file system.", "read-only file system"},
                      NormalizeCase{"Input/output error", "input/output error"},
                      NormalizeCase{"RPC struct is bad", "RPC struct is bad"},
                      NormalizeCase{"I/O error", "I/O error"},
                      NormalizeCase{"STREAMS ioctl timeout", "STREAMS ioctl timeout"},
                      NormalizeCase{"Bad CPU type in executable", "bad CPU type in executable"},
                      NormalizeCase{"RPC prog. not avail", "RPC prog. not avail"},
                      NormalizeCase{"already lower", "already lower"},
                      NormalizeCase{"", "errno 42"}, NormalizeCase{"...", "errno 42"},
                      NormalizeCase{nullptr, "errno 42"}));

// The POSIX form, as macOS declares it, is exercised here even where the
// GNU form is the one the platform takes.
TEST(StrerrorRResult, PosixForm) {
  const char buffer[] = "Permission denied";
  EXPECT_EQ(strerror_r_result(0, buffer), buffer);
  EXPECT_EQ(strerror_r_result(ERANGE, buffer), buffer);   // truncated, still usable
  EXPECT_EQ(strerror_r_result(EINVAL, buffer), nullptr);  // no description
  EXPECT_EQ(strerror_r_result(-1, buffer), nullptr);      // some libcs return -1 and set errno
}

// The POSIX form, as macOS has it, run here: where glibc offers both forms,
// both give every description alike, and "errno N" where there is none. A
// buffer too short for a description would show as a cut text.
TEST(DescribeErrno, PosixFormGivesTheSameTexts) {
#ifdef __GLIBC__
  const support::detail::PosixStrerrorR posix_form = __xpg_strerror_r;
#else
  const auto posix_form = static_cast<support::detail::PosixStrerrorR>(::strerror_r);
#endif
  int described = 0;
  for (int errnum = -1; errnum < 4096; ++errnum) {
    const std::string expected(describe_errno(errnum).view());
    EXPECT_EQ(describe_errno_with(errnum, posix_form).view(), expected) << "errno " << errnum;
    if (expected != "errno " + std::to_string(errnum)) ++described;
  }
  EXPECT_GT(described, 30);
}

TEST(StrerrorRResult, GnuForm) {
  char buffer[8] = {};
  const char* static_text = "Permission denied";
  EXPECT_EQ(strerror_r_result(static_text, buffer), static_text);
  EXPECT_EQ(strerror_r_result("Unknown error 4242", buffer), nullptr);
  EXPECT_EQ(strerror_r_result(static_cast<const char*>(nullptr), buffer), nullptr);
}

}  // namespace

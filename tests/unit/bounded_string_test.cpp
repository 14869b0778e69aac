// The fixed-capacity text buffer: appending, visible truncation, line ends.
#include "support/bounded_string.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using support::BoundedString;

TEST(BoundedString, AppendsWhatFits) {
  BoundedString<16> s;
  s.append("abc").push_back('-').append_number(-42).append(" 0x").append_number(255u, 16);
  EXPECT_EQ(s.view(), "abc--42 0xff");
  EXPECT_FALSE(s.truncated());
}

TEST(BoundedString, ExactFitIsNotTruncated) {
  BoundedString<4> s;
  s.append("abcd");
  EXPECT_EQ(s.view(), "abcd");
  EXPECT_FALSE(s.truncated());
}

TEST(BoundedString, OverflowEndsInMarkerAndStops) {
  BoundedString<8> s;
  s.append("abcdef").append("ghij").append("more");
  EXPECT_EQ(s.view(), "abcde...");
  EXPECT_TRUE(s.truncated());
}

// end_with on a BoundedString<8>, and on the smallest one there is, whose
// tail may not fit beside the marker at all.
TEST(BoundedString, EndWithKeepsTheTailWithinCapacity) {
  struct Case {
    std::string_view text, tail, expected;
  };
  for (const Case& c :
       {Case{"abc", "\n", "abc\n"}, Case{"abcdefgh", "\n", "abcd...\n"},
        Case{"abcdefghijk", "\n\n", "abc...\n\n"}, Case{"", "12345", "12345"},
        Case{"ab", "12345", "ab12345"}, Case{"abcd", "12345", "...12345"},
        Case{"abcdefghijk", "12345", "...12345"}, Case{"a", "1234567890", "...67890"}}) {
    BoundedString<8> s;
    s.append(c.text).end_with(c.tail);
    EXPECT_EQ(s.view(), c.expected) << c.text << " + " << c.tail;
  }
  for (const Case& c :
       {Case{"abcd", "ab", "...b"}, Case{"abcd", "x", "...x"}, Case{"", "wxyz", "wxyz"},
        Case{"ab", "wxyz", "...z"}, Case{"abc", "wxyz", "...z"}, Case{"abcdef", "", "a..."}}) {
    BoundedString<4> s;
    s.append(c.text).end_with(c.tail);
    EXPECT_EQ(s.view(), c.expected) << c.text << " + " << c.tail;
    EXPECT_EQ(s.size(), c.expected.size());
  }
}

TEST(BoundedString, LargestNumbers) {
  BoundedString<128> s;
  s.append_number(INT64_MIN).push_back(' ').append_number(UINT64_MAX, 16).push_back(' ');
  s.append_number(UINT64_MAX, 2);
  EXPECT_EQ(s.view(), "-9223372036854775808 ffffffffffffffff " + std::string(64, '1'));
}

TEST(BoundedString, CopyCarriesTextAndTruncation) {
  BoundedString<8> original;
  original.append("abcdefghij");
  const BoundedString<8> copy = original;
  EXPECT_EQ(copy.view(), "abcde...");
  EXPECT_TRUE(copy.truncated());
}

}  // namespace

// The fixed-capacity text buffer: appending and visible truncation.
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

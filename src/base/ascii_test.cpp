/*
 * Checks ASCII lower-casing and hex-digit decoding, mostly at the edges of their character ranges.
 */
#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace tarvik::ascii {
namespace {

TEST(Ascii, LowersLettersOnly) {
  EXPECT_EQ(ToLower('A'), 'a');
  EXPECT_EQ(ToLower('Z'), 'z');
  EXPECT_EQ(ToLower('a'), 'a');
  // '@' and '[' are the direct neighbours of 'A' and 'Z'.
  EXPECT_EQ(ToLower('@'), '@');
  EXPECT_EQ(ToLower('['), '[');
  EXPECT_EQ(ToLower('\xC3'), '\xC3');
  EXPECT_EQ(LowerFirst("Permission Denied"), "permission Denied");
  EXPECT_EQ(LowerFirst(""), "");
}

TEST(Ascii, ReadsHexDigitsOfEitherCase) {
  for (int v = 0; v < 16; ++v) EXPECT_EQ(HexValue(kHexDigits[v]), v);
  EXPECT_EQ(HexValue('F'), 15);
  // 'g' comes right after 'f', '/' right before '0'.
  EXPECT_EQ(HexValue('g'), -1);
  EXPECT_EQ(HexValue('/'), -1);
}

}  // namespace
}  // namespace tarvik::ascii

/*
 * Round-trips one code point of each encoded width and checks that malformed sequences consume a
 * single byte.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::utf8 {
namespace {

TEST(Utf8, EncodesAndDecodesEachWidth) {
  for (const char32_t c : {U'A', U'\u00E9', U'\u2028', U'\U0001F600'}) {
    std::string s;
    AppendRune(s, c);
    const Rune r = DecodeRune(s, 0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.code, c);
    EXPECT_EQ(r.width, s.size());
  }
}

TEST(Utf8, RefusesOverlongSurrogateAndTooLarge) {
  // In order: an overlong slash, the surrogate U+D800, the value 0x110000 and a lone continuation
  // byte.
  for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    const Rune r = DecodeRune(bad, 0);
    EXPECT_FALSE(r.valid) << bad;
    EXPECT_EQ(r.width, 1u) << bad;
  }
}

}  // namespace
}  // namespace tarvik::utf8

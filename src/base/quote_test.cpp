#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesWhatIsNotPrintable) {
  const Case cases[] = {
      {"", R"("")"},
      {"maybe", R"("maybe")"},
      {"blank and ~punctuation!", R"("blank and ~punctuation!")"},
      {R"(say "q")", R"("say \"q\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"del\x7f", R"("del\x7f")"},
      // Printable non-ASCII stays as it is: letters, marks, symbols, emoji.
      {"\u00e9t\u00e9 \u20ac \u4e2d \U0001F600", "\"\u00e9t\u00e9 \u20ac \u4e2d \U0001F600\""},
      {"e\u0301", "\"e\u0301\""},        // combining mark
      {"\U000E0100", "\"\U000E0100\""},  // variation selector, in plane 14
      {"\U00020000", "\"\U00020000\""},  // CJK extension B
      // Spaces other than the blank, C1 controls and format characters.
      {"\u0080\u009f", R"("\u0080\u009f")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u1680\u2000\u200a\u202f\u205f\u3000", R"("\u1680\u2000\u200a\u202f\u205f\u3000")"},
      {"\u00ad\u0600\u061c\u06dd\u070f\u180e", R"("\u00ad\u0600\u061c\u06dd\u070f\u180e")"},
      {"\u200b\u200f\u202a\u202e", R"("\u200b\u200f\u202a\u202e")"},
      {"\u2060\u2064\u2066\u206f", R"("\u2060\u2064\u2066\u206f")"},
      {"\ufeff\ufff9\ufffb", R"("\ufeff\ufff9\ufffb")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      // Next to the excluded ranges, printable characters stay.
      {"\u00a1\u00ac\u00ae\u2010\u2027\u2030\u3001\ufffc\ufffd",
       "\"\u00a1\u00ac\u00ae\u2010\u2027\u2030\u3001\ufffc\ufffd\""},
      // Private use and noncharacters; above U+FFFF with eight digits.
      {"\ue000\uf8ff", R"("\ue000\uf8ff")"},
      {"\xef\xb7\x90\xef\xbf\xbe\xef\xbf\xbf", R"("\ufdd0\ufffe\uffff")"},
      {"\U000E0001\U000F0000\U0010FFFD", R"("\U000e0001\U000f0000\U0010fffd")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      // Each byte that is not part of valid UTF-8 on its own.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},  // truncated sequence
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80\xe2\x82\xac", "\"\\x80\u20ac\""},        // stray continuation, then a valid euro
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input: " << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace tarvik

/*
 * Checks the writer's output character for character, first for single strings through
 * AppendString, then for a nested record through Encode.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarvik::json {
namespace {

struct StringCase {
  std::string in;
  std::string want;
};

TEST(AppendString, EscapesByTheTable) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain text, with blanks", R"("plain text, with blanks")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"lf\ncr\rtab\t", R"("lf\ncr\rtab\t")"},
      {std::string("nul\0bs\b ff\f esc\x1b us\x1f", 20),
       R"("nul\u0000bs\u0008 ff\u000c esc\u001b us\u001f")"},
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
      {"del\x7f stays", "\"del\x7f stays\""},
      {"\u00e9t\u00e9 \u20ac \U0001F600", "\"\u00e9t\u00e9 \u20ac \U0001F600\""},
      {"\u2028line\u2029para", R"("\u2028line\u2029para")"},
      // One \ufffd for each byte that is not part of a valid sequence.
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // truncated two-byte sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated three-byte sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80\xe2\x82\xac", "\"\\ufffd\u20ac\""},  // stray continuation, then a valid euro
  };
  for (const auto& c : cases) {
    // AppendString adds to what is there, so each case needs an empty string.
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << "input: " << testing::PrintToString(c.in);
  }
}

struct Inner {
  std::int64_t count = 0;
  std::string name;
  static constexpr auto fields =
      std::tuple{Field{"count", &Inner::count}, Field{"name", &Inner::name}};
};

// `last` follows the nested record to show that the comma logic resumes in the outer object after
// the inner one closes.
struct Outer {
  bool flag = false;
  Inner nested;
  std::int64_t last = 0;
  static constexpr auto fields = std::tuple{
      Field{"flag", &Outer::flag}, Field{"nested", &Outer::nested}, Field{"last", &Outer::last}};
};

TEST(Encode, WritesEveryFieldInDeclarationOrder) {
  EXPECT_EQ(Encode(Outer{}), R"({"flag":false,"nested":{"count":0,"name":""},"last":0})");
  Outer o;
  o.flag = true;
  o.nested = {-42, "a\nb"};
  // The longest int64_t in decimal: 19 digits and a sign.
  o.last = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(Encode(o),
            R"({"flag":true,"nested":{"count":-42,"name":"a\nb"},"last":-9223372036854775808})");
}

}  // namespace
}  // namespace tarvik::json

/*
 * Feeds JSON texts to Decode and checks both what the record holds afterwards and which class of
 * error comes back. RunCases decodes into a fresh Seed record and compares its encoding, so a
 * change to any field shows in one comparison; a change in the writer's output can therefore fail
 * these tests too. Integer range, key precedence and string contents are checked on the struct
 * members directly, and EqualFold is called on its own.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace tarvik::json {
namespace {

// The failure text of a decode, "" when it succeeded.
template <class R>
std::string Problem(std::string_view in, R& record) {
  return Decode(in, record).Fault().text;
}

struct Inner {
  std::int64_t count = 0;
  std::string name;
  bool on = false;
  static constexpr auto fields = std::tuple{Field{"count", &Inner::count},
                                            Field{"name", &Inner::name}, Field{"on", &Inner::on}};
};

// Covers the four kinds the decoder knows. The order in `fields` is the order Encode prints, so
// kSeed and the expected texts depend on it.
struct Outer {
  bool ok = false;
  Inner nested;
  std::string text;
  std::int64_t skew = 0;
  static constexpr auto fields =
      std::tuple{Field{"ok", &Outer::ok}, Field{"nested", &Outer::nested},
                 Field{"text", &Outer::text}, Field{"skew", &Outer::skew}};
};

// Every field away from its initial value, so that a change, and the lack
// of one, both show in the encoding.
Outer Seed() {
  return Outer{true, Inner{7, "seven", true}, "t", 3};
}

// Must equal Encode(Seed()) character for character, as cases that expect no change compare
// against it.
const std::string kSeed =
    R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"t","skew":3})";

// Inside this unnamed namespace the name hides the Result template that Decode returns.
enum class Result { kOk, kSyntax, kKind };

// Goes by the prefix alone: any other non-empty text counts as kKind.
Result Classify(const std::string& err) {
  if (err.empty()) return Result::kOk;
  return err.starts_with("invalid JSON") ? Result::kSyntax : Result::kKind;
}

struct Case {
  std::string in;
  std::string want;  // the seed's encoding after the decode
  Result result;
};

// The record is compared even where an error is expected, which catches a decode that reports the
// problem but has already written a field.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Outer o = Seed();
    const std::string err = Problem(c.in, o);
    EXPECT_EQ(Encode(o), c.want) << "input: " << testing::PrintToString(c.in);
    EXPECT_EQ(Classify(err), c.result)
        << "input: " << testing::PrintToString(c.in) << " error: " << err;
  }
}

TEST(Decode, InvalidInputChangesNothing) {
  using namespace std::string_literals;
  // Many inputs hold a good "text" member before the fault, so a decoder that applied members
  // while still parsing would show up. Bad grammar wins over size: 1e999x is a syntax error, while
  // a well-formed 1e400 is a kind error. Texts with a NUL need the s suffix, since building a
  // std::string from a plain literal stops at the first NUL and would drop the very byte under
  // test.
  RunCases({
      {"", kSeed, Result::kSyntax},
      {" \r\n\t", kSeed, Result::kSyntax},
      {"not json", kSeed, Result::kSyntax},
      {R"({"text":"x"} {"skew":1})", kSeed, Result::kSyntax},
      {R"({"text":"x"})"
       "\nwarning: licence expires soon\n",
       kSeed, Result::kSyntax},
      {"warning\n"
       R"({"text":"x"})",
       kSeed, Result::kSyntax},
      {"\xEF\xBB\xBF"
       R"({"text":"x"})",
       kSeed, Result::kSyntax},
      {"\f{\"text\":\"x\"}", kSeed, Result::kSyntax},  // form feed is no JSON whitespace
      {R"({"text":"x",})", kSeed, Result::kSyntax},
      {R"({'text':"x"})", kSeed, Result::kSyntax},
      {R"({"text":"x")", kSeed, Result::kSyntax},
      {R"({"text":"x"}})", kSeed, Result::kSyntax},
      {R"({"text":"\x"})", kSeed, Result::kSyntax},
      {R"({"text":"\u12G4"})", kSeed, Result::kSyntax},
      {"{\"text\":\"a\x01\"}", kSeed, Result::kSyntax},  // raw control character
      {R"({"skew":01})", kSeed, Result::kSyntax},
      {R"({"skew":+1})", kSeed, Result::kSyntax},
      {R"({"skew":1.})", kSeed, Result::kSyntax},
      {R"({"skew":1e999x})", kSeed, Result::kSyntax},
      {R"({"skew":01e999})", kSeed, Result::kSyntax},
      {R"({"skew":-1.e999})", kSeed, Result::kSyntax},
      {R"({"skew":-})", kSeed, Result::kSyntax},
      {R"({"skew":NaN})", kSeed, Result::kSyntax},
      {"{\"text\":\"x\"}\xff", kSeed, Result::kSyntax},
      {R"({"text":"x"} // comment)", kSeed, Result::kSyntax},
      // A NUL byte is never JSON, wherever it stands.
      {"{\"text\":\"x\"}\0"s, kSeed, Result::kSyntax},
      {"{\"text\":\"x\"}\0 garbage"s, kSeed, Result::kSyntax},
      {"\0{\"text\":\"x\"}"s, kSeed, Result::kSyntax},
      {"{\"text\":\"x\0\"}"s, kSeed, Result::kSyntax},
      {"{\"text\":\"x\\\0\"}"s, kSeed, Result::kSyntax},
      {"{\"text\":\0\"x\"}"s, kSeed, Result::kSyntax},
  });
}

TEST(Decode, TopLevelValue) {
  // Arrays, strings, numbers and booleans are valid JSON, so at the top level they give a kind
  // error, not a syntax error; null is accepted and changes nothing, as it does for a member.
  RunCases({
      {"null", kSeed, Result::kOk},
      {" {} ", kSeed, Result::kOk},
      {"[]", kSeed, Result::kKind},
      {R"(["text","x"])", kSeed, Result::kKind},
      {R"("text")", kSeed, Result::kKind},
      {"12", kSeed, Result::kKind},
      {"true", kSeed, Result::kKind},
      {" \t\r\n{\"skew\":5}\r\n ",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"t","skew":5})",
       Result::kOk},
  });
}

TEST(Decode, AppliesMembersByKind) {
  // The skipped values contain known names such as "skew" and "count" at deeper levels; these must
  // not reach the record's own fields.
  RunCases({
      {R"({"ok":false,"text":"x","skew":-5})",
       R"({"ok":false,"nested":{"count":7,"name":"seven","on":true},"text":"x","skew":-5})",
       Result::kOk},
      // A nested object merges: members that it does not name keep their values.
      {R"({"nested":{"name":"n"}})",
       R"({"ok":true,"nested":{"count":7,"name":"n","on":true},"text":"t","skew":3})", Result::kOk},
      // Unknown members are skipped with their whole value, without error.
      {R"({"zzz":{"text":"no","a":[1,{"skew":2},[]]},"list":[{"ok":false}],"text":"x"})",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"x","skew":3})",
       Result::kOk},
      {R"({"nested":{"zzz":[{"count":1}],"count":2}})",
       R"({"ok":true,"nested":{"count":2,"name":"seven","on":true},"text":"t","skew":3})",
       Result::kOk},
      // Null changes nothing.
      {R"({"ok":null,"nested":null,"text":null,"skew":null})", kSeed, Result::kOk},
      {R"({"nested":{"count":null,"name":null,"on":null}})", kSeed, Result::kOk},
      // A repeated member is applied twice; the later one stays.
      {R"({"text":"a","skew":1,"text":"b"})",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"b","skew":1})",
       Result::kOk},
      {R"({"nested":{"count":1},"nested":{"name":"n"}})",
       R"({"ok":true,"nested":{"count":1,"name":"n","on":true},"text":"t","skew":3})", Result::kOk},
  });
}

TEST(Decode, WrongKindSkipsThatFieldAlone) {
  const std::string applied =
      R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"x","skew":3})";
  std::vector<Case> cases;
  // An integer field goes by spelling as well as value: 2.0 and 1e3 are whole numbers but are
  // refused for their fraction or exponent. The long integers sit just past the limits:
  // 9223372036854775808 is INT64_MAX + 1, and 18446744073709551616 is 2^64, which would wrap to 0
  // in unsigned 64-bit arithmetic. In the last three the wrong kind sits inside "nested", which is
  // itself an object.
  for (const char* bad : {
           R"("skew":"5")",
           R"("skew":true)",
           R"("skew":[5])",
           R"("skew":{"v":5})",
           R"("skew":12.5)",
           R"("skew":2.0)",
           R"("skew":1e3)",
           R"("skew":1E+2)",
           R"("skew":-0.0)",
           R"("skew":9223372036854775808)",
           R"("skew":18446744073709551615)",
           R"("skew":18446744073709551616)",
           R"("skew":-9223372036854775809)",
           R"("skew":1e400)",
           R"("skew":-1e400)",
           R"("skew":1e-400)",
           R"("ok":"true")",
           R"("ok":1)",
           R"("ok":[])",
           R"("nested":"an error text")",
           R"("nested":[{"count":1}])",
           R"("nested":0)",
           R"("nested":false)",
           R"("nested":{"count":"1"})",
           R"("nested":{"name":1})",
           R"("nested":{"on":{}})",
       }) {
    // The bad member stands once before and once after the good one: an error must neither stop
    // later members nor undo earlier ones.
    cases.push_back({std::string("{") + bad + R"(,"text":"x"})", applied, Result::kKind});
    cases.push_back({std::string(R"({"text":"x",)") + bad + "}", applied, Result::kKind});
  }
  // 400 nines make a plain integer too large even for a double, whose limit is about 1.8e308.
  cases.push_back({R"({"text":"x","skew":)" + std::string(400, '9') + "}", applied, Result::kKind});
  // A bad "text" cannot join the loop, whose good member is "text" too; it runs alone, so the seed
  // must come back unchanged.
  cases.push_back({R"({"text":5})", kSeed, Result::kKind});
  cases.push_back({R"({"text":false})", kSeed, Result::kKind});
  cases.push_back({R"({"text":{"a":"b"}})", kSeed, Result::kKind});
  cases.push_back({R"({"text":["x"]})", kSeed, Result::kKind});
  RunCases(cases);
}

TEST(Decode, IntegerRange) {
  struct IntCase {
    std::string number;
    std::int64_t want;
  };
  // "-0" is an integer and gives 0, unlike -0.0 above. INT64_MIN has a magnitude one larger than
  // INT64_MAX, so parsing the digits as a positive int64_t and negating them afterwards would
  // overflow.
  for (const auto& c : std::vector<IntCase>{
           {"0", 0},
           {"-0", 0},
           {"42", 42},
           {"-42", -42},
           {"9223372036854775807", INT64_MAX},
           {"-9223372036854775808", INT64_MIN},
       }) {
    Outer o = Seed();
    EXPECT_EQ(Problem(R"({"skew":)" + c.number + "}", o), "") << c.number;
    EXPECT_EQ(o.skew, c.want) << c.number;
  }
}

TEST(Decode, ReportsTheFirstKindErrorWithItsPath) {
  Outer o;
  // Three members have the wrong kind, but the text names just the first, with its path joined by
  // a dot. "skew" comes after all three and must still be set.
  const std::string err = Problem(R"({"nested":{"count":"x","on":1},"text":2,"skew":4})", o);
  EXPECT_EQ(err, R"(member "nested.count": want an integer, got a string)");
  EXPECT_EQ(o.skew, 4);
  EXPECT_EQ(Problem("[1]", o), "top-level value: want an object, got an array");
  // The prefix "invalid JSON: " is 14 characters long; the detail after it is left open.
  EXPECT_EQ(Problem("{}x", o).substr(0, 14), "invalid JSON: ");
}

// The two keys differ in case alone, so the order in `fields` decides which one a folded match
// picks: "Id" comes first.
struct Twin {
  std::int64_t upper = 0;
  std::int64_t lower = 0;
  static constexpr auto fields = std::tuple{Field{"Id", &Twin::upper}, Field{"id", &Twin::lower}};
};

TEST(Decode, MatchesNamesExactlyThenCaseFolded) {
  RunCases({
      {R"({"TEXT":"x","Skew":1,"NESTED":{"CoUnT":2,"ON":false}})",
       R"({"ok":true,"nested":{"count":2,"name":"seven","on":false},"text":"x","skew":1})",
       Result::kOk},
      // U+017F LATIN SMALL LETTER LONG S folds to s, U+212A KELVIN SIGN to k.
      {"{\"\u017Fkew\":1}",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"t","skew":1})",
       Result::kOk},
      {"{\"S\u212AEW\":2}",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"t","skew":2})",
       Result::kOk},
      {R"({"\u017f\u212aew":4})",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"t","skew":4})",
       Result::kOk},
      {R"({"te\u0058t":"x"})",
       R"({"ok":true,"nested":{"count":7,"name":"seven","on":true},"text":"x","skew":3})",
       Result::kOk},
      // Nothing else folds onto an ASCII letter, and a name is matched whole.
      {"{\"\u0130d\":1,\"sk\u00E9w\":1,\"skew "
       "\":1,\"ske\":1,\"skeww\":1,\"t\u0065xt\\u0000\":\"x\"}",
       kSeed, Result::kOk},
      {"{\"sk\xFF"
       "ew\":1}",
       kSeed, Result::kOk},
  });

  // In the last row "iD" equals neither key, so it folds to the first, "Id", and sets upper to 1;
  // "id" then matches exactly and sets lower to 2.
  for (const auto& [in, upper, lower] : std::vector<std::tuple<std::string, int, int>>{
           {R"({"id":1})", 0, 1},
           {R"({"Id":1})", 1, 0},
           {R"({"ID":1})", 1, 0},  // the first key that folds equal
           {R"({"iD":1,"id":2})", 1, 2},
       }) {
    Twin t;
    EXPECT_EQ(Problem(in, t), "");
    EXPECT_EQ(t.upper, upper) << in;
    EXPECT_EQ(t.lower, lower) << in;
  }
}

TEST(Decode, StringEscapesAndBadText) {
  using namespace std::string_literals;
  struct TextCase {
    std::string json;  // the member's value, quotes included
    std::string want;
  };
  for (const auto& c : std::vector<TextCase>{
           {R"("plain")", "plain"},
           {R"("")", ""},
           {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
           {R"("\u00e9t\u00E9")", "\u00e9t\u00e9"},
           {R"("\u20ac")", "\u20ac"},
           {R"("\ud83d\ude00")", "\U0001F600"},
           {R"("\uD83D\uDE00")", "\U0001F600"},
           {R"("\u0000")", "\0"s},
           {"\"raw \u00e9 \U0001F600\"", "raw \u00e9 \U0001F600"},
           // Escaped surrogates that do not pair become U+FFFD, one each.
           {R"("\ud800")", "\uFFFD"},
           {R"("\udc00")", "\uFFFD"},
           {R"("a\ud800b")", "a\uFFFDb"},
           {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
           {R"("\ud83d\u0041")", "\uFFFDA"},
           {R"("\ud83d\\ude00")", "\uFFFD\\ude00"},
           {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
           {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then text
           // Each byte that is not part of valid UTF-8 becomes U+FFFD.
           {"\"\xff\"", "\uFFFD"},
           {"\"a\xc3\"", "a\uFFFD"},
           {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
           {"\"\xc0\xaf\"", "\uFFFD\uFFFD"},
           {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
           {"\"\xf4\x90\x80\x80\"", "\uFFFD\uFFFD\uFFFD\uFFFD"},
           {"\"\x80\xe2\x82\xac\"", "\uFFFD\u20ac"},
           {"\"\\\"\xff\\\\\"", "\"\uFFFD\\"},
       }) {
    Outer o = Seed();
    // Bad text is replaced without an error. The "skew" that follows shows that the decoder found
    // the string's real end.
    EXPECT_EQ(Problem(R"({"text":)" + c.json + R"(,"skew":9})", o), "") << c.json;
    EXPECT_EQ(o.text, c.want) << c.json;
    EXPECT_EQ(o.skew, 9) << c.json;
  }
  // Bad text in a name gets the same treatment, and then matches nothing.
  Outer o = Seed();
  // The first name becomes "text" plus U+FFFD, so it must not set the text field.
  EXPECT_EQ(Problem("{\"text\xff\":\"x\",\"\\ud800\":1}", o), "");
  EXPECT_EQ(Encode(o), kSeed);
}

TEST(Decode, FoldsNothingButTheTwoLetters) {
  EXPECT_TRUE(reader::EqualFold("SKEW", "skew"));
  // The name takes five bytes in UTF-8 and the key two, so unequal byte lengths alone do not rule
  // out a match.
  EXPECT_TRUE(reader::EqualFold("\u017F\u212A", "SK"));
  EXPECT_FALSE(reader::EqualFold("\u0130", "i"));  // capital I with dot folds to no ASCII letter
  EXPECT_FALSE(reader::EqualFold("s", "sk"));
  // These pairs differ by 0x20, just as "A" and "a" do (0x40 and 0x60, 0x5B and 0x7B); a fold that
  // flips that bit without checking for a letter would match them.
  EXPECT_FALSE(reader::EqualFold("@", "`"));
  EXPECT_FALSE(reader::EqualFold("[", "{"));
}

}  // namespace
}  // namespace tarvik::json

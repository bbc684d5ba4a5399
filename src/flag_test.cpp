/*
 * Checks the flag parser and the usage text against fixed expectations. Modes owns two booleans
 * and hands out flag descriptors that point at them, so a test calls Parse and then reads the
 * booleans to see what was written. A table drives most parse cases, pairing each argument list
 * with its outcome, both final values and the exact failure text. Separate tests cover the
 * accepted boolean spellings and the layout and order of the usage text.
 */
#include "flag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvik::flag {
namespace {

// The descriptors from Flags() hold the addresses of this object's own members, so the object must
// outlive each parse that uses them and stay where it is; a copy's booleans would not be the ones
// written.
struct Modes {
  bool daily = false;
  bool hourly = false;
  std::vector<Bool> Flags() {
    return {{"daily", "Daily excecution", &daily}, {"hourly", "Hourly excecution", &hourly}};
  }
};

// How a parse ended, as the cases spell it.
enum class Outcome { kOk, kHelp, kBad };

// Ok() is tested first, so Value() is read only from a parse that succeeded.
Outcome OutcomeOf(const Result<Request>& r) {
  if (!r.Ok()) return Outcome::kBad;
  return r.Value() == Request::kHelp ? Outcome::kHelp : Outcome::kOk;
}

// daily and hourly are the values expected after the parse, even when it fails or asks for help:
// -daily -x -hourly ends as kBad with daily true and hourly false, since what was read before the
// bad argument stays set.
struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  bool daily;
  bool hourly;
  std::string message;
};

// Short names for the table's rows, as a scoped enum's values would otherwise need their prefix in
// each one.
constexpr Outcome kOk = Outcome::kOk;
constexpr Outcome kHelp = Outcome::kHelp;
constexpr Outcome kBad = Outcome::kBad;

// PrintToString quotes and escapes each argument, so an empty one shows as "" and control bytes
// stay readable in a failure report.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += testing::PrintToString(a) + " ";
  return out;
}

TEST(Parse, FollowsTheGrammar) {
  // Arguments such as a\tb\x01 hold the real tab and control byte, while the raw-string messages
  // hold the backslash escapes as text: the message must quote the value in escaped form.
  const Case cases[] = {
      {{}, kOk, false, false, ""},
      {{"-daily"}, kOk, true, false, ""},
      {{"-hourly"}, kOk, false, true, ""},
      {{"--hourly"}, kOk, false, true, ""},
      {{"--daily=true"}, kOk, true, false, ""},
      {{"-hourly", "-daily"}, kOk, true, true, ""},
      {{"-daily", "-hourly"}, kOk, true, true, ""},
      {{"-daily=1", "-hourly"}, kOk, true, true, ""},
      {{"-hourly=false"}, kOk, false, false, ""},
      {{"-daily=0"}, kOk, false, false, ""},
      {{"-daily=T"}, kOk, true, false, ""},
      // The last occurrence counts.
      {{"-daily", "-daily=false"}, kOk, false, false, ""},
      {{"-daily=False", "--daily"}, kOk, true, false, ""},
      // What is not a flag ends the flags, and nothing after it is read.
      {{"hourly"}, kOk, false, false, ""},
      {{"-hourly", "extra"}, kOk, false, true, ""},
      {{"extra", "-hourly"}, kOk, false, false, ""},
      {{"-"}, kOk, false, false, ""},
      {{"-", "-hourly"}, kOk, false, false, ""},
      {{"-hourly", "-"}, kOk, false, true, ""},
      {{"", "-daily"}, kOk, false, false, ""},
      {{"--", "-hourly"}, kOk, false, false, ""},
      {{"-daily", "--", "-x"}, kOk, true, false, ""},
      // A boolean flag never takes the next argument as its value.
      {{"-hourly", "false"}, kOk, false, true, ""},
      {{"-daily", "true", "-hourly"}, kOk, true, false, ""},
      // Help, with or without a value, and before anything later is read.
      {{"-h"}, kHelp, false, false, ""},
      {{"--h"}, kHelp, false, false, ""},
      {{"-help"}, kHelp, false, false, ""},
      {{"--help"}, kHelp, false, false, ""},
      {{"-help=x"}, kHelp, false, false, ""},
      {{"--h="}, kHelp, false, false, ""},
      {{"-h", "-x"}, kHelp, false, false, ""},
      {{"-hourly", "-help", "-daily"}, kHelp, false, true, ""},
      // Unknown names, reported without their value part.
      {{"-x"}, kBad, false, false, "flag provided but not defined: -x"},
      {{"--x=1"}, kBad, false, false, "flag provided but not defined: -x"},
      {{"-Daily"}, kBad, false, false, "flag provided but not defined: -Daily"},
      {{"-hour"}, kBad, false, false, "flag provided but not defined: -hour"},
      {{"-x", "-h"}, kBad, false, false, "flag provided but not defined: -x"},
      {{"-daily", "-x", "-hourly"}, kBad, true, false, "flag provided but not defined: -x"},
      // Bad syntax holds the whole argument.
      {{"---x"}, kBad, false, false, "bad flag syntax: ---x"},
      {{"---daily"}, kBad, false, false, "bad flag syntax: ---daily"},
      {{"-=x"}, kBad, false, false, "bad flag syntax: -=x"},
      {{"--="}, kBad, false, false, "bad flag syntax: --="},
      {{"-="}, kBad, false, false, "bad flag syntax: -="},
      // Values that are not booleans, quoted.
      {{"-daily=maybe"},
       kBad,
       false,
       false,
       R"(invalid boolean value "maybe" for -daily: parse error)"},
      {{"-daily=yes"},
       kBad,
       false,
       false,
       R"(invalid boolean value "yes" for -daily: parse error)"},
      {{"-daily="}, kBad, false, false, R"(invalid boolean value "" for -daily: parse error)"},
      {{"-daily=1=2"},
       kBad,
       false,
       false,
       R"(invalid boolean value "1=2" for -daily: parse error)"},
      {{"--hourly=tRUE"},
       kBad,
       false,
       false,
       R"(invalid boolean value "tRUE" for -hourly: parse error)"},
      {{"-hourly=\"q\""},
       kBad,
       false,
       false,
       R"(invalid boolean value "\"q\"" for -hourly: parse error)"},
      {{"-daily=a\tb\x01"},
       kBad,
       false,
       false,
       R"(invalid boolean value "a\tb\x01" for -daily: parse error)"},
      {{"-daily=\xff"},
       kBad,
       false,
       false,
       R"(invalid boolean value "\xff" for -daily: parse error)"},
      {{"-hourly", "-daily=maybe", "-x"},
       kBad,
       false,
       true,
       R"(invalid boolean value "maybe" for -daily: parse error)"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so both booleans start false and no earlier case can leak into this
    // one.
    Modes m;
    // The descriptor vector is a temporary that ends with this statement; the booleans it points
    // at live on in m for the checks below.
    const Result<Request> r = Parse(m.Flags(), c.args);
    const std::string where = "args: " + Joined(c.args);
    EXPECT_EQ(OutcomeOf(r), c.outcome) << where;
    EXPECT_EQ(m.daily, c.daily) << where;
    EXPECT_EQ(m.hourly, c.hourly) << where;
    // Compared for successes too: their rows hold an empty message, so Fault() must be readable
    // then and give empty text.
    EXPECT_EQ(r.Fault().text, c.message) << where;
  }
}

TEST(Parse, ReadsEveryBooleanSpelling) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    Modes m;
    EXPECT_EQ(OutcomeOf(Parse(m.Flags(), {std::string("-daily=") + v})), kOk) << v;
    EXPECT_TRUE(m.daily) << v;
  }
  // The leading -daily sets the value to true first. Without it the check would pass on the
  // initial false, even if the parser accepted the spelling and wrote nothing.
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    Modes m;
    EXPECT_EQ(OutcomeOf(Parse(m.Flags(), {"-daily", std::string("-daily=") + v})), kOk) << v;
    EXPECT_FALSE(m.daily) << v;
  }
}

TEST(Usage, ListsTheFlagsInOrderOfName) {
  // Each help line starts with four spaces and a tab, and the comparison is exact, so any change
  // to the spacing or to the help texts in Modes must be repeated here.
  const std::string want =
      "Usage of ./tarvik:\n"
      "  -daily\n"
      "    \tDaily excecution\n"
      "  -hourly\n"
      "    \tHourly excecution\n";
  Modes m;
  std::vector<Bool> flags = m.Flags();
  EXPECT_EQ(Usage("./tarvik", flags), want);
  // With hourly now declared first the expected text is unchanged, which shows that the order
  // comes from the names and not from the declarations.
  std::swap(flags[0], flags[1]);
  EXPECT_EQ(Usage("./tarvik", flags), want);
  // With no flags only the heading remains, with the path given in full, not cut to its last part.
  EXPECT_EQ(Usage("/usr/bin/tarvik", {}), "Usage of /usr/bin/tarvik:\n");
}

}  // namespace
}  // namespace tarvik::flag

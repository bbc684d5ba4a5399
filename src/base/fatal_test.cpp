#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "tests/harness/dated.hpp"

namespace tarvik {
namespace {

// What a death test's child wrote on standard error, as exactly one dated
// line with this message.
class DatedLine : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit DatedLine(std::string message) : message_(std::move(message)) {}
  bool MatchAndExplain(const std::string& written,
                       ::testing::MatchResultListener* /*listener*/) const override {
    return tarvik::testing::DatedMessage(written) == message_;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "one dated line with the message \"" << message_ << '"';
  }

 private:
  std::string message_;
};

::testing::Matcher<const std::string&> IsDatedLine(std::string message) {
  return ::testing::MakeMatcher(new DatedLine(std::move(message)));
}

TEST(LogPrefix, IsLocalDateAndTime) {
  const std::string prefix = LogPrefix();
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  ASSERT_EQ(prefix.size(), shape.size()) << prefix;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == 'd' ? prefix[i] >= '0' && prefix[i] <= '9' : prefix[i] == shape[i])
        << prefix;
  }
}

// The reader of the line takes back what the writer wrote, and nothing that
// lacks the date and time.
TEST(LoggedMessage, ReadsTheMessageAfterTheDateAndTime) {
  EXPECT_EQ(LoggedMessage(LogPrefix() + "ldap: refused"), "ldap: refused");
  EXPECT_EQ(LoggedMessage("2026/12/20 10:00:00 "), "");
  const std::string not_dated[] = {"",
                                   "2026/12/20 10:00:00",
                                   "2026-12-20 10:00:00 x",
                                   "2026/12/20 10:00:0x x",
                                   "error: no date",
                                   " 2026/12/20 10:00:00 x"};
  for (const std::string& line : not_dated) {
    EXPECT_EQ(LoggedMessage(line), std::nullopt) << line;
  }
}

TEST(Fatal, WritesOneDatedLineAndExitsOne) {
  EXPECT_EXIT(Fatal("boom"), ::testing::ExitedWithCode(1), IsDatedLine("boom"));
}

TEST(Fatal, KeepsAnExistingLineFeed) {
  EXPECT_EXIT(Fatal("boom\n"), ::testing::ExitedWithCode(1), IsDatedLine("boom"));
}

// Texts from outside may hold anything; the line they end up in stays one
// line, and a text without control characters is written as it is.
TEST(Fatal, WritesControlCharactersEscaped) {
  struct Case {
    std::string msg;
    std::string written;  // after the prefix
  };
  const Case cases[] = {
      {"error: LDAP Result Code 1 \"Operations Error\": line one\n{\"flux\":1}\r\nend",
       R"(error: LDAP Result Code 1 "Operations Error": line one\n{"flux":1}\r\nend)"},
      {std::string("tab\tnul") + '\0' + "esc\x1b" + "del\x7f", R"(tab\tnul\x00esc\x1bdel\x7f)"},
      {"a final line feed is the line's end\n", "a final line feed is the line's end"},
      {"backslash \\n and caf\xc3\xa9 stay", "backslash \\n and caf\xc3\xa9 stay"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(Fatal(c.msg), ::testing::ExitedWithCode(1), IsDatedLine(c.written)) << c.msg;
    // The same escaping for a text that goes into another report's line,
    // where no final line feed is the line's own.
    if (c.msg.back() != '\n') {
      EXPECT_EQ(EscapeControls(c.msg), c.written) << c.msg;
    }
  }
  EXPECT_EQ(EscapeControls("two\n"), "two\\n");
}

}  // namespace
}  // namespace tarvik

#include "base/fatal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/dated.hpp"

namespace tarvik {
namespace {

TEST(LogPrefix, IsLocalDateAndTime) {
  const std::string prefix = LogPrefix();
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  ASSERT_EQ(prefix.size(), shape.size()) << prefix;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == 'd' ? prefix[i] >= '0' && prefix[i] <= '9' : prefix[i] == shape[i])
        << prefix;
  }
}

TEST(Fatal, WritesOneDatedLineAndExitsOne) {
  EXPECT_EXIT(Fatal("boom"), ::testing::ExitedWithCode(1),
              std::string(tarvik::testing::kDatePattern) + "boom\n$");
}

TEST(Fatal, KeepsAnExistingLineFeed) {
  EXPECT_EXIT(Fatal("boom\n"), ::testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} boom\n$");
}

// Texts from outside may hold anything; the line they end up in stays one
// line, and a text without control characters is written as it is.
TEST(Fatal, WritesControlCharactersEscaped) {
  struct Case {
    std::string msg;
    std::string written;  // as a regular expression, after the prefix
  };
  const Case cases[] = {
      {"error: LDAP Result Code 1 \"Operations Error\": line one\n{\"flux\":1}\r\nend",
       R"(error: LDAP Result Code 1 "Operations Error": line one\\n\{"flux":1\}\\r\\nend)"},
      {std::string("tab\tnul") + '\0' + "esc\x1b" + "del\x7f", R"(tab\\tnul\\x00esc\\x1bdel\\x7f)"},
      {"a final line feed is the line's end\n", "a final line feed is the line's end"},
      {"backslash \\n and caf\xc3\xa9 stay", "backslash \\\\n and caf\xc3\xa9 stay"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(Fatal(c.msg), ::testing::ExitedWithCode(1),
                std::string(tarvik::testing::kDatePattern) + c.written + "\n$")
        << c.msg;
  }
}

}  // namespace
}  // namespace tarvik

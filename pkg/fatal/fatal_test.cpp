#include "pkg/fatal/fatal.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tarvik {
namespace {

TEST(LogPrefix, IsLocalDateAndTime) {
  EXPECT_TRUE(std::regex_match(LogPrefix(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Fatal, WritesOneDatedLineAndExitsOne) {
  EXPECT_EXIT(Fatal("boom"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} boom\n$");
}

TEST(Fatal, KeepsAnExistingLineFeed) {
  EXPECT_EXIT(Fatal("boom\n"), testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} boom\n$");
}

}  // namespace
}  // namespace tarvik

/*
 * Checks the shape of the log prefix and how Fatal ends, using death tests because Fatal
 * terminates the process that calls it.
 */
#include "pkg/fatal/fatal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/dated.hpp"

namespace tarvik {
namespace {

TEST(LogPrefix, IsLocalDateAndTime) {
  const std::string prefix = LogPrefix();
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // A wrong length stops the test here, before the loop indexes prefix.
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
  // The pattern ends right after one line feed, so a doubled one fails.
  EXPECT_EXIT(Fatal("boom\n"), ::testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} boom\n$");
}

}  // namespace
}  // namespace tarvik

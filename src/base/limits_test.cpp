/*
 * Runs Shortened over a table of environment values against a bound of 5000 milliseconds, with the
 * variable set or unset anew before each call.
 */
#include "base/limits.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

namespace tarvik::limits {
namespace {

using std::chrono::milliseconds;

constexpr const char* kVariable = "TARVIK_TEST_LIMITS_UNIT";

TEST(Shortened, OnlyEverShortensTheBound) {
  const struct {
    std::optional<std::string> value;
    milliseconds want;
  } cases[] = {
      {std::nullopt, milliseconds(5000)},  // unset
      {"1500", milliseconds(1500)},        // shorter: taken
      {"1", milliseconds(1)},
      {"4999", milliseconds(4999)},
      {"5000", milliseconds(5000)},      // not below the bound
      {"99999999", milliseconds(5000)},  // longer: ignored
      {"0", milliseconds(5000)},         // would remove the bound
      {"", milliseconds(5000)},
      {"-10", milliseconds(5000)},
      {"10s", milliseconds(5000)},
      {" 10", milliseconds(5000)},
      {"999999999999999999999", milliseconds(5000)},  // overflow
  };
  for (const auto& c : cases) {
    // Unset and empty are separate cases: getenv returns null for the first and "" for the second.
    if (c.value) {
      setenv(kVariable, c.value->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
    EXPECT_EQ(Shortened(kVariable, milliseconds(5000)), c.want) << c.value.value_or("(unset)");
  }
  // The environment belongs to the whole process, so the last value would otherwise stay visible
  // to later tests.
  unsetenv(kVariable);
}

}  // namespace
}  // namespace tarvik::limits

/*
 * Exercises Result through small helpers: Half fails on an odd number, and Quarter and Even hand
 * that failure on through the macros. The tests follow a value or failure as it is read, moved
 * out, converted to another Result type and returned early.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarvik {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Failure{"odd: " + std::to_string(n)};
  return n / 2;
}

TEST(Result, HoldsTheValueOrTheFailure) {
  const Result<int> half = Half(8);
  ASSERT_TRUE(half.Ok());
  EXPECT_EQ(half.Value(), 4);
  const Result<int> odd = Half(3);
  ASSERT_FALSE(odd.Ok());
  EXPECT_EQ(odd.Fault().text, "odd: 3");
}

TEST(Result, MovesAValueOut) {
  // A unique_ptr cannot be copied, so this compiles only while the constructor and the rvalue
  // Value() both move.
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(r).Value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

TEST(Result, KeepsTheKindOfAFailure) {
  const Result<int> stopped = Failure{"stopped", Failure::Kind::kStopped, 15};
  EXPECT_EQ(stopped.Fault().kind, Failure::Kind::kStopped);
  EXPECT_EQ(stopped.Fault().signal, 15);
  // Half(2) is a temporary, so this calls the rvalue Fault, which makes an empty Failure for a
  // success.
  EXPECT_EQ(Half(2).Fault().text, "");
  EXPECT_EQ(Half(2).Fault().kind, Failure::Kind::kOther);
}

// Reading the value of a failure is a fault of the caller: the fatal line
// says so, rather than an exception that nothing catches.
TEST(ResultDeathTest, TheValueOfAFailureEndsTheProcessWithTheFatalLine) {
  EXPECT_EXIT((void)Half(3).Value(), ::testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ internal error: the value of a failure was asked for: odd: 3\n$");
}

TEST(Result, PassesAFailureOn) {
  Result<std::string> r = Failure{"no"};
  // A Failure does not depend on the value type, so one from a Result<std::string> can become a
  // Result<void>.
  const Result<void> passed = std::move(r).Fault();
  EXPECT_FALSE(passed.Ok());
  EXPECT_EQ(passed.Fault().text, "no");
  EXPECT_TRUE(Result<void>().Ok());
}

Result<int> Quarter(int n) {
  // Quarter(8) goes 8, 4, 2; Quarter(6) gets 3 from the first step and fails in the second with
  // "odd: 3". The macro names its temporary by __LINE__, so two uses in one scope need separate
  // lines.
  TARVIK_ASSIGN_OR_RETURN(const int half, Half(n));
  TARVIK_ASSIGN_OR_RETURN(const int quarter, Half(half));
  return quarter;
}

Result<void> Even(int n, int* calls) {
  ++*calls;
  TARVIK_RETURN_IF_ERROR(Half(n));
  return {};
}

TEST(Result, TheShortFormsPassTheFirstFailureOn) {
  EXPECT_EQ(Quarter(8).Value(), 2);
  EXPECT_EQ(Quarter(6).Fault().text, "odd: 3");
  // The return type is spelled out because the macro returns a Failure and the last line an int,
  // which deduction would reject.
  const Result<int> stopped = []() -> Result<int> {
    TARVIK_RETURN_IF_ERROR(Result<void>(Failure{"stopped", Failure::Kind::kStopped, 15}));
    return 1;
  }();
  EXPECT_EQ(stopped.Fault().kind, Failure::Kind::kStopped);
  EXPECT_EQ(stopped.Fault().signal, 15);
  int calls = 0;
  EXPECT_TRUE(Even(4, &calls).Ok());
  EXPECT_EQ(Even(5, &calls).Fault().text, "odd: 5");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarvik

// One item of the setup check, and the one way every item is kept to its
// time: the work done in a child process that is killed once the time is
// up, whatever call it blocks in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvik {

// One thing checked. what says what must hold, in the words of a passing
// item; why says what was found instead, fix the command (or the edit) that
// makes it hold. why and fix are empty for a passing item. said holds the
// last lines that a command run for the item wrote on standard error, shown
// beside why.
struct CheckItem {
  std::string what;
  bool ok = false;
  std::string why;
  std::string fix;
  std::vector<std::string> said{};
  // A stop signal that a command run for the item took, which ends the
  // check; 0 for none.
  int stop_signal = 0;
};

CheckItem Pass(std::string what);
CheckItem Fail(std::string what, std::string why, std::string fix);

// The time each item may take: on a host in order every one answers in a
// fraction of a second, and one that does not is itself what is wrong.
// Tests shorten it with kItemTimeVariable.
inline constexpr std::chrono::milliseconds kItemTime = std::chrono::seconds(5);
inline constexpr const char* kItemTimeVariable = "TARVIK_TEST_CHECK_ITEM_TIME_MS";

// kItemTime, or the shorter time that kItemTimeVariable asks for.
std::chrono::milliseconds ItemTime();

// "no answer within 5 seconds": the why of an item that ran out of time.
std::string NoAnswer();

// check's item (what, ok, why and fix), worked out in a child process that
// is killed once ItemTime() is up: a name service, a directory server or a
// file system that does not answer cannot hold the check. late is the item
// then. check must start no process of its own, which the kill would leave
// behind.
CheckItem Within(const std::function<CheckItem()>& check, CheckItem late);

}  // namespace tarvik

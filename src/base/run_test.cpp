/*
 * Covers the start and end of a run, mostly with death tests, since the functions under test end
 * the process or change its standard descriptors. EXPECT_EXIT runs its statement in a child and
 * compares the exit status or signal, and what came on standard error, with what is wanted.
 */
#include "base/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

namespace tarvik {
namespace {

// Whether fd is open on /dev/null.
bool OnDevNull(int fd) {
  std::array<char, 64> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
  return n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == "/dev/null";
}

// Each closed standard descriptor comes back on /dev/null under its own
// number; one that is open is left as it was.
TEST(EnsureStandardDescriptors, OpensEachClosedOneOnDevNull) {
  // Runs in the child, where standard error itself gets closed, so the verdict travels in the exit
  // status: 0 for right, 3 for wrong. A descriptor that was not closed counts as right without a
  // look.
  const auto closed_then_ensured = [](bool close_in, bool close_out) {
    if (close_in) close(STDIN_FILENO);
    if (close_out) close(STDOUT_FILENO);
    close(STDERR_FILENO);
    EnsureStandardDescriptors();
    const bool in = !close_in || OnDevNull(STDIN_FILENO);
    const bool out = !close_out || OnDevNull(STDOUT_FILENO);
    _exit(in && out && OnDevNull(STDERR_FILENO) ? 0 : 3);
  };
  EXPECT_EXIT(closed_then_ensured(true, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(closed_then_ensured(false, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(closed_then_ensured(true, false), ::testing::ExitedWithCode(0), "");
}

TEST(End, EndsByTheStopSignalOrWithTheFatalLine) {
  EXPECT_EXIT(End(Failure{"ldap: refused"}), ::testing::ExitedWithCode(kFatalStatus),
              " ldap: refused\n$");
  // The pattern "^$" also demands that a run ended by a signal writes nothing on standard error.
  EXPECT_EXIT(End(Failure{"stopped", Failure::Kind::kStopped, SIGTERM}),
              ::testing::KilledBySignal(SIGTERM), "^$");
}

TEST(OutOfMemory, SaysWhatTheRunWasDoing) {
  // The seconds of the time stamp stand directly before the message, so the pattern lets nothing
  // come between them.
  EXPECT_EXIT(OutOfMemory("reading the configuration"), ::testing::ExitedWithCode(kFatalStatus),
              ":[0-9][0-9] out of memory while reading the configuration\n$");
  EXPECT_EXIT(OutOfMemory(""), ::testing::ExitedWithCode(kFatalStatus),
              ":[0-9][0-9] out of memory\n$");
}

TEST(ExitWithUsage, WritesTheTextAndExitsWithTheStatus) {
  // Anchored at both ends: unlike the fatal line, the usage text has no time stamp before it.
  EXPECT_EXIT(ExitWithUsage("usage: x\n", kExitBadCommandLine),
              ::testing::ExitedWithCode(kExitBadCommandLine), "^usage: x\n$");
}

TEST(Arguments, LeaveTheProgramNameOut) {
  // Laid out as main receives it, with a null after the last argument. The casts are needed
  // because Arguments takes char**, though it only reads the strings.
  std::array<char*, 3> argv = {const_cast<char*>("tarvik"), const_cast<char*>("-daily"), nullptr};
  EXPECT_EQ(Arguments(2, argv.data()), std::vector<std::string>{"-daily"});
  EXPECT_TRUE(Arguments(0, argv.data()).empty());
}

}  // namespace
}  // namespace tarvik

#include "process/status.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

namespace tarvik::process {
namespace {

TEST(WaitStatusText, ReadsExitsAndSignals) {
  struct Case {
    int status;
    const char* want;
  } cases[] = {
      {W_EXITCODE(0, 0), ""},
      {W_EXITCODE(1, 0), "exit status 1"},
      {W_EXITCODE(3, 0), "exit status 3"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGSEGV | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {SIGABRT | WCOREFLAG, "signal: aborted (core dumped)"},
      {SIGRTMIN + 2, "signal: signal "},
  };
  for (const Case& c : cases) {
    std::string want = c.want;
    if (want == "signal: signal ") want += std::to_string(SIGRTMIN + 2);
    EXPECT_EQ(WaitStatusText(c.status), want) << c.status;
  }
}

// Our table is the system's wording, first letter lowered, so the texts
// read as an administrator knows them from a shell.
TEST(SignalText, MatchesTheSystemDescriptions) {
  for (int sig = 1; sig < 32; ++sig) {
    const char* sys = sigdescr_np(sig);
    ASSERT_NE(sys, nullptr) << sig;
    std::string want = sys;
    if (want == "Unknown signal " + std::to_string(sig)) continue;
    // "CPU ..." and "I/O ..." keep their capitals.
    if (std::islower(static_cast<unsigned char>(want[1]))) {
      want[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(want[0])));
    }
    EXPECT_EQ(SignalText(sig), want) << sig;
  }
  EXPECT_EQ(SignalText(0), "signal 0");
  EXPECT_EQ(SignalText(64), "signal 64");
}

}  // namespace
}  // namespace tarvik::process

#include "process/status.hpp"

#include <sys/wait.h>

#include <array>
#include <string_view>

namespace tarvik::process {
namespace {

// Linux numbering (the probe runs on Linux hosts only), glibc's wording with
// a lower-case first letter; acronyms keep their capitals.
constexpr std::array<std::string_view, 32> kSignalText = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string SignalText(int sig) {
  if (sig > 0 && static_cast<std::size_t>(sig) < kSignalText.size()) {
    return std::string(kSignalText[static_cast<std::size_t>(sig)]);
  }
  return "signal " + std::to_string(sig);
}

std::string WaitStatusText(int wait_status) {
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(wait_status)) {
    std::string text = "signal: " + SignalText(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  // waitpid without WUNTRACED reports only ends; anything else is not one.
  return "wait status " + std::to_string(wait_status);
}

}  // namespace tarvik::process

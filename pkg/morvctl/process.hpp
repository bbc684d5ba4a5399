// Runs one program to its end with no shell: argument vector as given,
// standard input from /dev/null, standard output and standard error
// collected apart. The administration commands and the tests share it.
#pragma once

#include <string>
#include <vector>

namespace tarvik::morvctl {

struct Exit {
  std::string stdout_text;
  std::string stderr_text;
  // As waitpid reports it; -1 when no child was started.
  int wait_status = -1;
  // Empty when the child exited with status 0. Otherwise the failure:
  // "exec: \"sudo\": executable file not found in $PATH",
  // "fork/exec /usr/bin/sudo: permission denied", "exit status 3",
  // "signal: killed", "signal: segmentation fault (core dumped)".
  std::string err;
};

// Looks argv[0] up on the probe's PATH and runs it with the probe's own
// environment. Returns once the child has ended and both of its output
// pipes have reached their end.
Exit RunProgram(const std::vector<std::string>& argv);

// The same with env as the child's whole environment ("NAME=value" items).
// The program is still looked up on the probe's own PATH.
Exit RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// env with each name kept once: the last value, in the place of the first
// setting. An item without "=" counts as a name of its own.
std::vector<std::string> DedupeEnv(const std::vector<std::string>& env);

}  // namespace tarvik::morvctl

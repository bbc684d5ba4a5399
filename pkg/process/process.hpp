// Runs one program to its end with no shell: argument vector as given,
// standard input from /dev/null, standard output and standard error
// collected apart.
#pragma once

#include <string>
#include <vector>

namespace tarvik::process {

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
Exit Run(const std::vector<std::string>& argv);

}  // namespace tarvik::process

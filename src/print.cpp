#include "print.hpp"

#include <unistd.h>

#include "base/fd.hpp"
#include "base/sigpipe.hpp"

namespace tarvik {

Result<void> WriteStdout(std::string_view line) {
  // One write in the normal case; more only for a pipe that takes the line
  // in parts or a signal that interrupts the write. A reader that has gone
  // (a closed pipe) makes the write fail with EPIPE, reported like any
  // other failure, rather than end the run silently by SIGPIPE.
  const SigpipeBlock no_sigpipe;
  return WriteAll(STDOUT_FILENO, line, "/dev/stdout");
}

}  // namespace tarvik

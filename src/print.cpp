#include "print.hpp"

#include <unistd.h>

#include "base/fd.hpp"
#include "base/limits.hpp"
#include "base/sigpipe.hpp"

namespace tarvik {

Result<void> WriteStdout(std::string_view line) {
  // One write for a record of up to 4 KiB (every real one), in pieces for a
  // longer one. A reader that has gone (a closed pipe) makes the write fail
  // with EPIPE, reported like any other failure, rather than end the run
  // silently by SIGPIPE; one that takes nothing ends it after the bound.
  const SigpipeBlock no_sigpipe;
  return WriteAllWithin(STDOUT_FILENO, line, "/dev/stdout",
                        limits::Shortened(limits::kOutputTimeVariable, limits::kOutputTime));
}

}  // namespace tarvik

#include "print.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/oserr.hpp"
#include "base/sigpipe.hpp"

namespace tarvik {

Result<void> WriteStdout(std::string_view line) {
  // One write in the normal case; the loop only covers a pipe that takes the
  // line in parts or a signal that interrupts the write. A reader that has
  // gone (a closed pipe) makes the write fail with EPIPE, reported like any
  // other failure, rather than end the run silently by SIGPIPE.
  const SigpipeBlock no_sigpipe;
  while (!line.empty()) {
    ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Failure{"write /dev/stdout: " +
                     (n < 0 ? ErrnoText(errno) : std::string("short write"))};
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarvik

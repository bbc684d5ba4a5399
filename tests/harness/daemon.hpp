// A server that a test starts for itself: its standard input /dev/null, its
// output and errors appended to a log, ended and reaped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvik::testing {

class Daemon {
 public:
  // Starts argv[0] (a full path) with the test's environment; throws when it
  // cannot be started.
  Daemon(const std::vector<std::string>& argv, const std::string& log);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // SIGTERM, up to five seconds to go, then SIGKILL.
  ~Daemon();

  // Sends it signo, as a service manager's reload does with SIGHUP.
  void Signal(int signo) const;

 private:
  pid_t pid_ = -1;
};

}  // namespace tarvik::testing

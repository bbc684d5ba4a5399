// Runs tests/fakeldap for one test: started in a mode, listening on port 389
// of a loopback address, killed when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::testing {

class FakeLdap {
 public:
  // 127.0.0.2 keeps it clear of a slapd on 127.0.0.1. Returns once it
  // listens; throws std::runtime_error if it does not start.
  explicit FakeLdap(std::string_view mode, std::vector<std::string> options = {},
                    std::string_view addr = "127.0.0.2");
  ~FakeLdap();
  FakeLdap(const FakeLdap&) = delete;
  FakeLdap& operator=(const FakeLdap&) = delete;

  const std::string& Addr() const { return addr_; }

  // Reads its event lines ("bind 1 3 DN", "search 2 ...", "unbind 3",
  // "closed") up to and including the first that starts with prefix, and
  // returns them all; throws if it ends first, or if no line comes for
  // kEventSilence: a probe that died before it connected (or was never
  // started) leaves the server waiting for a connection, and the test must
  // fail rather than wait with it.
  std::vector<std::string> WaitFor(std::string_view prefix);

  // Ends the server now; a WaitFor in progress then ends with its throw.
  void Stop();

  // Longer than any run takes, harness kills included.
  static constexpr int kEventSilenceSeconds = 90;

 private:
  std::string addr_;
  pid_t pid_ = -1;
  int events_ = -1;
  std::string pending_;  // read, not yet returned as lines
};

}  // namespace tarvik::testing

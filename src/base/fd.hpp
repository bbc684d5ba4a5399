// Holding a file descriptor, and writing a whole text to one: the one way
// every library does either.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"

namespace tarvik {

// Owns a descriptor and closes it when it goes, so that every way out of a
// scope leaves none open. -1 holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  [[nodiscard]] int Get() const { return fd_; }
  // Closes the descriptor held, if any, and holds fd instead.
  void Reset(int fd = -1);
  // Closes now and returns what close returned (0, or -1 with errno set):
  // for a file written to, close may be the first to report a lost write.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of text to fd, in as many writes as it takes: a pipe may take
// it in parts and a signal may interrupt a write. Fails with "write NAME:
// " and the system's text ("write /dev/stdout: broken pipe"), or "short
// write" for a write that took nothing. SIGPIPE is the caller's to block.
Result<void> WriteAll(int fd, std::string_view text, std::string_view name);

// WriteAll within bound: fd is waited on before each write, and written in
// pieces of at most PIPE_BUF, which a pipe that is ready takes without
// blocking, so that a reader that takes nothing (a pipe nobody reads, a
// terminal held by ^S) cannot hold the writer past bound. Fails then with
// "write NAME: not read within 120 seconds" (the bound as
// limits::DurationText gives it). A text of at most PIPE_BUF (4 KiB) is
// still one write.
Result<void> WriteAllWithin(int fd, std::string_view text, std::string_view name,
                            std::chrono::milliseconds bound);

}  // namespace tarvik

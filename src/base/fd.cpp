#include "base/fd.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/limits.hpp"
#include "base/oserr.hpp"

namespace tarvik {

void Fd::Reset(int fd) {
  // Linux frees the number even when close fails; there is nothing to retry.
  if (fd_ >= 0) (void)close(fd_);
  fd_ = fd;
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  const int rc = close(fd_);
  fd_ = -1;
  return rc;
}

namespace {

Failure WriteFailure(std::string_view name, ssize_t n) {
  return Failure{"write " + std::string(name) + ": " +
                 (n < 0 ? ErrnoText(errno) : std::string("short write"))};
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteFailure(name, n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> WriteAllWithin(int fd, std::string_view text, std::string_view name,
                            std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  while (!text.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Failure{"write " + std::string(name) + ": not read within " +
                     limits::DurationText(bound)};
    }
    pollfd ready{fd, POLLOUT, 0};
    const int polled =
        poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (polled < 0 && errno != EINTR)
      return Failure{"poll " + std::string(name) + ": " + ErrnoText(errno)};
    // Not ready yet: the deadline is looked at again. An error or a hang-up
    // is ready too, and the write says what it is.
    if (polled <= 0) continue;
    const ssize_t n = write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    // EAGAIN: a descriptor that another process made non-blocking, whose
    // room a competing writer took first.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return WriteFailure(name, n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarvik

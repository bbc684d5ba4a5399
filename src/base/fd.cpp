#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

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

Result<void> WriteAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Failure{"write " + std::string(name) + ": " +
                     (n < 0 ? ErrnoText(errno) : std::string("short write"))};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarvik

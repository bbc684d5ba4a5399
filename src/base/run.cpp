/*
 * Guards the start of a run, by filling closed standard descriptors, and carries out its end, by
 * signal, fatal line or usage text. The functions that end a run do not return to their caller.
 */
#include "base/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace tarvik {

void EnsureStandardDescriptors() {
  // Upward order matters: the lower numbers are open by then, so fd is the lowest free one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // As the lowest free number, open gives exactly this descriptor.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) _exit(kFatalStatus);
  }
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past argv + argc.
  if (argc <= 0) return {};
  return {argv + 1, argv + argc};
}

void End(const Failure& failure) {
  if (failure.kind == Failure::Kind::kStopped) DieOf(failure.signal);
  Fatal(failure.text);
}

void ExitWithUsage(std::string_view text, int status) {
  WriteStderr(text);
  _exit(status);
}

void OutOfMemory(std::string_view doing) {
  std::array<char, 128> text{};
  const int n = doing.empty() ? std::snprintf(text.data(), text.size(), "out of memory")
                              : std::snprintf(text.data(), text.size(), "out of memory while %.*s",
                                              static_cast<int>(doing.size()), doing.data());
  // snprintf returns the length it wanted, not what it wrote: a doing of 200 characters gives 220,
  // cut here to the 127 that fit.
  const std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), text.size() - 1);
  Fatal(std::string_view(text.data(), len));
}

}  // namespace tarvik

#include "pkg/fatal/fatal.hpp"

#include <unistd.h>

#include <ctime>

namespace tarvik {

std::string LogPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void LogLine(std::string_view msg) {
  std::string line = LogPrefix();
  line.append(msg);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write, so that the line is never interleaved with another writer's.
  // A short write to a closed or full standard error cannot be reported
  // anywhere, so it is not retried.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void Fatal(std::string_view msg) {
  LogLine(msg);
  _exit(1);
}

}  // namespace tarvik

#include "tests/fakeldap/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarvik::testing {

FakeLdap::FakeLdap(std::string_view mode, std::vector<std::string> options, std::string_view addr)
    : addr_(addr) {
  std::vector<std::string> args = {TARVIK_FAKELDAP, "--addr", addr_};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back(mode);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start fakeldap");
  }
  events_ = fdopen(fds[0], "r");
  WaitFor("ready");
}

FakeLdap::~FakeLdap() {
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (events_ != nullptr) (void)fclose(events_);
}

std::vector<std::string> FakeLdap::WaitFor(std::string_view prefix) {
  std::vector<std::string> lines;
  char* buf = nullptr;
  size_t cap = 0;
  for (;;) {
    ssize_t n = getline(&buf, &cap, events_);
    if (n <= 0) {
      free(buf);
      throw std::runtime_error("fakeldap ended before \"" + std::string(prefix) + "\"");
    }
    std::string line(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0) break;
  }
  free(buf);
  return lines;
}

}  // namespace tarvik::testing

/*
 * Spawns the fakeldap program with its stdout on a pipe and turns what it prints into event lines.
 * Construction finishes once "ready" has arrived; after that WaitFor hands out lines in order,
 * each once, with pending_ carrying unread bytes from one call to the next.
 */
#include "tests/fakeldap/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tarvik::testing {

FakeLdap::FakeLdap(std::string_view mode, std::vector<std::string> options, std::string_view addr)
    : addr_(addr) {
  std::vector<std::string> args = {TARVIK_FAKELDAP, "--addr", addr_};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back(mode);
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 lacks close-on-exec, so it outlives the exec while both original
  // ends close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read would never see end of file after the child's death.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start fakeldap");
  }
  events_ = fds[0];
  WaitFor("ready");
}

FakeLdap::~FakeLdap() {
  Stop();
  if (events_ >= 0) close(events_);
}

void FakeLdap::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a second Stop, such as the destructor's, do nothing rather than signal a reaped process
  // number.
  pid_ = -1;
}

std::vector<std::string> FakeLdap::WaitFor(std::string_view prefix) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t nl = pending_.find('\n');
    // With "closed\nbi" pending, "closed" is taken and "bi" waits for its newline.
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      const bool found = line.compare(0, prefix.size(), prefix) == 0;
      lines.push_back(std::move(line));
      if (found) return lines;
      continue;
    }
    pollfd p{events_, POLLIN, 0};
    // The limit restarts with each arrival of bytes, so it bounds silence, not the whole wait.
    const int ready = poll(&p, 1, kEventSilenceSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      throw std::runtime_error("fakeldap said nothing for " + std::to_string(kEventSilenceSeconds) +
                               " s while waiting for \"" + std::string(prefix) +
                               "\": did the probe ever connect?");
    }
    std::array<char, 4096> buf{};
    const ssize_t n = ready < 0 ? -1 : read(events_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("fakeldap ended before \"" + std::string(prefix) + "\"");
    pending_.append(buf.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace tarvik::testing

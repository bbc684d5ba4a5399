/*
 * Spawns a child process and keeps its pid, which signalling and destruction both use; destruction
 * polls for the exit and reaps the child.
 */
#include "tests/harness/daemon.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvik::testing {

Daemon::Daemon(const std::vector<std::string>& argv, const std::string& log) {
  if (argv.empty()) throw std::runtime_error("no server to start");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in the order added, so standard error joins the log just opened.
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Throwing here skips the destructor, whose kill would take a pid of -1 as every process it may
  // signal.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Daemon::~Daemon() {
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Once the loop has reaped the child this returns -1, not 0, so SIGKILL is kept for one that
  // outlasts 100 waits of 50 ms.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

void Daemon::Signal(int signo) const {
  if (kill(pid_, signo) != 0) throw std::runtime_error("the server has gone");
}

}  // namespace tarvik::testing

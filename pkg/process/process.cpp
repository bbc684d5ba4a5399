#include "pkg/process/process.hpp"
#include "pkg/process/internal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "pkg/oserr/oserr.hpp"
#include "pkg/process/lookpath.hpp"
#include "pkg/process/status.hpp"

namespace tarvik::process {
namespace {

// Closes on scope exit, so that every early return leaves no descriptor open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  [[nodiscard]] int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

std::string SysErr(std::string_view what, int err) {
  return std::string(what) + ": " + ErrnoText(err);
}

std::string OpenPipe(Pipe& p) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return SysErr("pipe", errno);
  p.read.Reset(fds[0]);
  p.write.Reset(fds[1]);
  return {};
}

// A scheduler may start us with SIGCHLD ignored; the kernel would then reap
// the child itself and its exit status would be lost to waitpid.
void EnsureChildStatusKept() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
  }
}

// Owns the file actions so that every path out destroys them.
class FileActions {
 public:
  FileActions(int out_fd, int err_fd) {
    err_ = posix_spawn_file_actions_init(&actions_);
    if (err_ != 0) return;
    ready_ = true;
    err_ = Configure(out_fd, err_fd);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ready_) posix_spawn_file_actions_destroy(&actions_);
  }
  [[nodiscard]] int Err() const { return err_; }
  [[nodiscard]] const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  int Configure(int out_fd, int err_fd) {
    // pipe2 hands out the lowest free numbers, a read end before its write
    // end and the stdout pipe before the stderr one. So even when we were
    // started with 0..2 closed, neither write end is 0 and the stderr one lies
    // above the stdout one: no action below overwrites a descriptor that a
    // later one still needs.
    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return e;
    // Descriptors opened without O_CLOEXEC, by us or by a library (the
    // directory connection's socket), must not reach the tool.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  posix_spawn_file_actions_t actions_{};
  int err_ = 0;
  bool ready_ = false;
};

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads what is there; closes fd at its end. Returns an error text or "".
std::string ReadSome(Fd& fd, std::string& into) {
  std::array<char, 65536> buf;
  ssize_t n;
  do {
    n = read(fd.Get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SysErr("read", errno);
  if (n == 0) {
    fd.Close();
  } else {
    into.append(buf.data(), static_cast<std::size_t>(n));
  }
  return {};
}

// Both pipes side by side until both reach their end, so that a child that
// fills one is never kept waiting while we block on the other.
std::string Drain(Fd& out, Fd& err, Exit& exit) {
  while (out.Get() >= 0 || err.Get() >= 0) {
    std::array<pollfd, 2> fds = {pollfd{out.Get(), POLLIN, 0}, pollfd{err.Get(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return SysErr("poll", errno);
    }
    // POLLHUP without POLLIN still needs the read that sees the end.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (std::string e = ReadSome(out, exit.stdout_text); !e.empty()) return e;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (std::string e = ReadSome(err, exit.stderr_text); !e.empty()) return e;
    }
  }
  return {};
}

std::string Wait(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return SysErr("wait", errno);
  }
  return {};
}

Exit RunIn(const std::vector<std::string>& argv, std::vector<std::string> env) {
  Exit exit;
  if (argv.empty()) {
    exit.err = "exec: no command";
    return exit;
  }
  LookPathResult found = LookPath(argv[0], std::getenv("PATH"));
  if (!found.err.empty()) {
    exit.err = std::move(found.err);
    return exit;
  }

  Pipe out, err;
  if (exit.err = OpenPipe(out); !exit.err.empty()) return exit;
  if (exit.err = OpenPipe(err); !exit.err.empty()) return exit;
  FileActions actions(out.write.Get(), err.write.Get());
  if (actions.Err() != 0) {
    exit.err = SysErr("posix_spawn", actions.Err());
    return exit;
  }

  std::vector<std::string> args = argv;
  std::vector<char*> c_args = CStrings(args);
  std::vector<char*> c_env = CStrings(env);
  EnsureChildStatusKept();
  pid_t pid = -1;
  int spawn_err =
      posix_spawn(&pid, found.path.c_str(), actions.Get(), nullptr, c_args.data(), c_env.data());
  if (spawn_err != 0) {
    exit.err = "fork/exec " + found.path + ": " + ErrnoText(spawn_err);
    return exit;
  }
  // Our copies of the write ends must go, or the pipes never reach their end.
  out.write.Close();
  err.write.Close();

  std::string drain_err = Drain(out.read, err.read, exit);
  // On a read failure the pipes are dropped (a child still writing gets
  // SIGPIPE) and the child is reaped all the same, so that none is left.
  out.read.Close();
  err.read.Close();
  std::string wait_err = Wait(pid, exit.wait_status);
  if (!drain_err.empty()) {
    exit.err = std::move(drain_err);
  } else if (!wait_err.empty()) {
    exit.err = std::move(wait_err);
  } else {
    exit.err = WaitStatusText(exit.wait_status);
  }
  return exit;
}

std::vector<std::string> OwnEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

std::vector<std::string> DedupeEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  std::unordered_map<std::string_view, std::size_t> slot;  // name -> index in out
  for (const std::string& item : env) {
    std::string_view name = std::string_view(item).substr(0, item.find('='));
    auto [it, fresh] = slot.try_emplace(name, out.size());
    if (fresh) {
      out.push_back(item);
    } else {
      out[it->second] = item;
    }
  }
  return out;
}

Exit Run(const std::vector<std::string>& argv) {
  return RunIn(argv, DedupeEnv(OwnEnv()));
}

Exit RunWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return RunIn(argv, DedupeEnv(env));
}

}  // namespace tarvik::process

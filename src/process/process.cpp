#include "process/process.hpp"
#include "process/internal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "base/limits.hpp"
#include "base/oserr.hpp"
#include "process/lookpath.hpp"
#include "process/status.hpp"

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

// The signals by which a scheduler or a user stops the probe. While a child
// runs they are blocked and taken through a descriptor instead, so that the
// child can be ended before the probe dies of them. One that the probe
// ignores stays ignored.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&set_, sig);
    }
    sigprocmask(SIG_BLOCK, &set_, &old_mask_);
    fd_.Reset(signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    fd_.Close();
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  // The mask the child starts with: the probe's own before the block.
  [[nodiscard]] const sigset_t& OldMask() const { return old_mask_; }
  [[nodiscard]] int Descriptor() const { return fd_.Get(); }
  // The signal that arrived, or 0.
  int Take() {
    signalfd_siginfo info{};
    if (read(fd_.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t set_{};
  sigset_t old_mask_{};
  Fd fd_;
};

// Owns the spawn attributes: the child leads a process group of its own, so
// that it and everything it starts can be ended together, and starts with
// the probe's signal mask, not the block that StopSignals sets.
class SpawnAttr {
 public:
  explicit SpawnAttr(const sigset_t& mask) {
    err_ = posix_spawnattr_init(&attr_);
    if (err_ != 0) return;
    ready_ = true;
    if ((err_ = posix_spawnattr_setpgroup(&attr_, 0)) != 0) return;
    if ((err_ = posix_spawnattr_setsigmask(&attr_, &mask)) != 0) return;
    err_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (ready_) posix_spawnattr_destroy(&attr_);
  }
  [[nodiscard]] int Err() const { return err_; }
  [[nodiscard]] const posix_spawnattr_t* Get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  int err_ = 0;
  bool ready_ = false;
};

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " milliseconds";
}

std::string CapText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

using Clock = std::chrono::steady_clock;

// One started child, from its start until it is reaped: the pipes drained
// within their bounds, its end watched without reaping it (so that its
// number, which is its process group's, cannot be reused while we may still
// signal the group), and its ending when a bound is hit.
class Child {
 public:
  Child(pid_t pid, Fd& out, Fd& err, StopSignals& stops, Exit& exit, std::size_t stdout_cap)
      : pid_(pid), out_(out), err_(err), stops_(stops), exit_(exit), stdout_cap_(stdout_cap) {
    pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    time_ = limits::Shortened(limits::kCommandTimeVariable, limits::kCommandTime);
    grace_ = limits::Shortened(limits::kCommandGraceVariable, limits::kCommandGrace);
    deadline_ = Clock::now() + time_;
  }

  // Returns "" or the failure of a system call; a stop signal that arrived
  // is in StopSignal().
  std::string Follow();
  // Reaps the child: after Follow it has ended or is being killed.
  std::string Reap();
  [[nodiscard]] int StopSignal() const { return stop_signal_; }

 private:
  bool Done() const { return exited_ && out_.Get() < 0 && err_.Get() < 0; }
  void CheckExited();
  void BeginEnd();
  void KillGroup();
  std::string Read(Fd& fd, std::string& into, std::size_t keep, bool is_stdout);

  pid_t pid_;
  Fd& out_;
  Fd& err_;
  StopSignals& stops_;
  Exit& exit_;
  std::size_t stdout_cap_;
  Fd pidfd_;
  std::chrono::milliseconds time_{};
  std::chrono::milliseconds grace_{};
  Clock::time_point deadline_;
  bool exited_ = false;
  bool ending_ = false;
  int stop_signal_ = 0;
};

void Child::CheckExited() {
  if (exited_) return;
  siginfo_t info{};
  // WNOWAIT: seen, not reaped.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    exited_ = true;
    pidfd_.Close();
  }
}

void Child::BeginEnd() {
  if (ending_) return;
  ending_ = true;
  deadline_ = Clock::now() + grace_;
  // The direct child only: sudo passes SIGTERM on to the command, which runs
  // as another user whom we may not signal ourselves.
  if (!exited_) kill(pid_, SIGTERM);
}

void Child::KillGroup() {
  // Until the child is reaped its number is still its group's, so this
  // reaches nobody else. Members running as another user refuse it; under
  // systemd the unit's control group ends those.
  kill(-pid_, SIGKILL);
  if (!exited_) kill(pid_, SIGKILL);
}

std::string Child::Read(Fd& fd, std::string& into, std::size_t keep, bool is_stdout) {
  std::array<char, 65536> buf;
  ssize_t n;
  do {
    n = read(fd.Get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SysErr("read", errno);
  if (n == 0) {
    fd.Close();
    return {};
  }
  const auto got = static_cast<std::size_t>(n);
  const std::size_t room = keep - std::min(keep, into.size());
  into.append(buf.data(), std::min(got, room));
  if (is_stdout && got > room) {
    exit_.cut = Cut::kOutput;
    exit_.err = "output over " + CapText(keep);
    // Nothing more is read: a child still writing gets EPIPE or SIGPIPE.
    fd.Close();
    BeginEnd();
  }
  return {};
}

std::string Child::Follow() {
  while (!Done()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      if (ending_) {
        KillGroup();
        return {};
      }
      exit_.cut = Cut::kTime;
      exit_.err = "still running after " + DurationText(time_);
      BeginEnd();
      continue;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    // Without a pidfd (an old kernel) the child's end is looked for now and
    // then.
    if (!exited_ && pidfd_.Get() < 0) wait = std::min<decltype(wait)>(wait, 50);
    std::array<pollfd, 4> fds = {pollfd{out_.Get(), POLLIN, 0}, pollfd{err_.Get(), POLLIN, 0},
                                 pollfd{exited_ ? -1 : pidfd_.Get(), POLLIN, 0},
                                 pollfd{stops_.Descriptor(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<decltype(wait)>(wait, 60000))) < 0) {
      if (errno == EINTR) continue;
      return SysErr("poll", errno);
    }
    constexpr short kReady = POLLIN | POLLHUP | POLLERR;
    // POLLHUP without POLLIN still needs the read that sees the end.
    if ((fds[0].revents & kReady) != 0) {
      if (std::string e = Read(out_, exit_.stdout_text, stdout_cap_, true); !e.empty()) return e;
    }
    if ((fds[1].revents & kReady) != 0) {
      if (std::string e = Read(err_, exit_.stderr_text, kStderrKeep, false); !e.empty()) return e;
    }
    if ((fds[3].revents & POLLIN) != 0) {
      if (const int sig = stops_.Take(); sig != 0) {
        if (stop_signal_ == 0) stop_signal_ = sig;
        BeginEnd();
      }
    }
    CheckExited();
  }
  // A child that we ended leaves nothing behind that we may still end.
  if (ending_) KillGroup();
  return {};
}

std::string Child::Reap() {
  // Whatever still holds the pipes (a descendant of another user that the
  // group kill could not reach) is not waited for.
  out_.Close();
  err_.Close();
  rusage usage{};
  while (wait4(pid_, &exit_.wait_status, 0, &usage) < 0) {
    if (errno != EINTR) return SysErr("wait", errno);
  }
  exit_.max_rss_kib = usage.ru_maxrss;
  return {};
}

// Dies of sig, which arrived while a child ran, now that the child is gone.
[[noreturn]] void DieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);
  _exit(128 + sig);
}

Exit RunIn(const std::vector<std::string>& argv, std::vector<std::string> env,
           std::size_t stdout_cap = kStdoutCap) {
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
  int stop_signal = 0;
  {
    StopSignals stops;
    SpawnAttr attr(stops.OldMask());
    if (attr.Err() != 0) {
      exit.err = SysErr("posix_spawn", attr.Err());
      return exit;
    }
    pid_t pid = -1;
    int spawn_err = posix_spawn(&pid, found.path.c_str(), actions.Get(), attr.Get(), c_args.data(),
                                c_env.data());
    if (spawn_err != 0) {
      exit.err = "fork/exec " + found.path + ": " + ErrnoText(spawn_err);
      return exit;
    }
    // Our copies of the write ends must go, or the pipes never reach their end.
    out.write.Close();
    err.write.Close();

    Child child(pid, out.read, err.read, stops, exit, stdout_cap);
    std::string follow_err = child.Follow();
    // On a failure the child is killed and reaped all the same, so that none
    // is left.
    if (!follow_err.empty()) kill(-pid, SIGKILL);
    std::string wait_err = child.Reap();
    stop_signal = child.StopSignal();
    if (exit.cut == Cut::kNone) {
      if (!follow_err.empty()) {
        exit.err = std::move(follow_err);
      } else if (!wait_err.empty()) {
        exit.err = std::move(wait_err);
      } else {
        exit.err = WaitStatusText(exit.wait_status);
      }
    }
  }
  if (stop_signal != 0) DieOf(stop_signal);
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

Exit Run(const std::vector<std::string>& argv, std::size_t stdout_cap) {
  return RunIn(argv, DedupeEnv(OwnEnv()), stdout_cap);
}

Exit RunWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return RunIn(argv, DedupeEnv(env));
}

}  // namespace tarvik::process

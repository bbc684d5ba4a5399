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

#include "base/fd.hpp"
#include "base/limits.hpp"
#include "base/oserr.hpp"
#include "process/lookpath.hpp"
#include "process/status.hpp"

namespace tarvik::process {
namespace {

struct Pipe {
  Fd read, write;
};

Failure SysErr(std::string_view what, int err) {
  return Failure{std::string(what) + ": " + ErrnoText(err)};
}

Result<void> OpenPipe(Pipe& p) {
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

std::string CapText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

using Clock = std::chrono::steady_clock;

// The last line of a stream that holds anything, its first keep bytes, from
// the pieces the stream arrives in: what a program writes last on standard
// error says why it ended, however much it wrote before.
class LastLine {
 public:
  explicit LastLine(std::string& line) : line_(line) {}

  void Add(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      const std::string_view part = piece.substr(0, nl);
      if (!part.empty()) {
        // The first byte of a new line: the one before is no longer last.
        if (!open_) line_.clear();
        open_ = true;
        line_.append(part.substr(0, kStderrKeep - std::min(kStderrKeep, line_.size())));
      }
      if (nl == std::string_view::npos) return;
      open_ = false;
      piece.remove_prefix(nl + 1);
    }
  }

 private:
  std::string& line_;
  // Whether line_ is still being written: no line feed since its last byte.
  bool open_ = false;
};

// One started child, from its start until it is reaped: the pipes drained
// within their bounds, its end watched without reaping it (so that its
// number, which is its process group's, cannot be reused while we may still
// signal the group), and its ending when a bound is hit.
class Child {
 public:
  Child(pid_t pid, Fd& out, Fd& err, StopSignals& stops, Exit& exit)
      : pid_(pid),
        out_(out),
        err_(err),
        stops_(stops),
        exit_(exit),
        stderr_last_(exit.stderr_last_line) {
    pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    time_ = exit.time_limit;
    grace_ = limits::Shortened(limits::kCommandGraceVariable, limits::kCommandGrace);
    deadline_ = Clock::now() + time_;
  }

  // Fails with a system call that failed; a stop signal that arrived is in
  // StopSignal().
  Result<void> Follow();
  // Reaps the child: after Follow it has ended or is being killed.
  Result<void> Reap();
  [[nodiscard]] int StopSignal() const { return stop_signal_; }

 private:
  bool Done() const { return exited_ && out_.Get() < 0 && err_.Get() < 0; }
  void CheckExited();
  void BeginEnd();
  void KillGroup();
  Result<void> Read(Fd& fd, std::string& into, std::size_t keep, bool is_stdout);

  pid_t pid_;
  Fd& out_;
  Fd& err_;
  StopSignals& stops_;
  Exit& exit_;
  LastLine stderr_last_;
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

Result<void> Child::Read(Fd& fd, std::string& into, std::size_t keep, bool is_stdout) {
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
  if (!is_stdout) stderr_last_.Add(std::string_view(buf.data(), got));
  if (is_stdout && got > room) {
    exit_.cut = Cut::kOutput;
    // Nothing more is read: a child still writing gets EPIPE or SIGPIPE.
    fd.Close();
    BeginEnd();
  }
  return {};
}

Result<void> Child::Follow() {
  while (!Done()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      if (ending_) {
        KillGroup();
        return {};
      }
      exit_.cut = Cut::kTime;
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
      TARVIK_RETURN_IF_ERROR(Read(out_, exit_.stdout_text, exit_.stdout_cap, true));
    }
    if ((fds[1].revents & kReady) != 0) {
      TARVIK_RETURN_IF_ERROR(Read(err_, exit_.stderr_text, kStderrKeep, false));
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

Result<void> Child::Reap() {
  // Whatever still holds the pipes (a descendant of another user that the
  // group kill could not reach) is not waited for.
  out_.Close();
  err_.Close();
  rusage usage{};
  while (wait4(pid_, &exit_.wait_status, 0, &usage) < 0) {
    if (errno != EINTR) return SysErr("wait", errno);
  }
  exit_.max_rss_kib = usage.ru_maxrss;
  exit_.cpu_time = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return {};
}

Result<Exit> RunIn(const std::vector<std::string>& argv, std::vector<std::string> env,
                   const Options& options) {
  if (argv.empty()) return Failure{"exec: no command"};
  std::string path = options.program;
  if (path.empty()) {
    TARVIK_ASSIGN_OR_RETURN(path, LookPath(argv[0], std::getenv("PATH")));
  }

  Pipe out, err;
  TARVIK_RETURN_IF_ERROR(OpenPipe(out));
  TARVIK_RETURN_IF_ERROR(OpenPipe(err));
  FileActions actions(out.write.Get(), err.write.Get());
  if (actions.Err() != 0) return SysErr("posix_spawn", actions.Err());

  std::vector<std::string> args = argv;
  std::vector<char*> c_args = CStrings(args);
  std::vector<char*> c_env = CStrings(env);
  EnsureChildStatusKept();
  StopSignals stops;
  SpawnAttr attr(stops.OldMask());
  if (attr.Err() != 0) return SysErr("posix_spawn", attr.Err());
  pid_t pid = -1;
  int spawn_err =
      posix_spawn(&pid, path.c_str(), actions.Get(), attr.Get(), c_args.data(), c_env.data());
  if (spawn_err != 0) return Failure{"fork/exec " + path + ": " + ErrnoText(spawn_err)};
  // Our copies of the write ends must go, or the pipes never reach their end.
  out.write.Close();
  err.write.Close();

  Exit exit;
  exit.stdout_cap = options.stdout_cap;
  exit.time_limit = limits::Shortened(limits::kCommandTimeVariable, options.time_limit);
  Child child(pid, out.read, err.read, stops, exit);
  Result<void> followed = child.Follow();
  // On a failure the child is killed and reaped all the same, so that none
  // is left.
  if (!followed.Ok()) kill(-pid, SIGKILL);
  Result<void> reaped = child.Reap();
  exit.stop_signal = child.StopSignal();
  // A stop signal or a bound we enforced is what ended the child, whatever
  // else went wrong while it was followed.
  if (exit.stop_signal != 0 || exit.cut != Cut::kNone) return exit;
  if (!followed.Ok()) return std::move(followed).Fault();
  if (!reaped.Ok()) return std::move(reaped).Fault();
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

Result<Exit> Run(const std::vector<std::string>& argv, const Options& options) {
  return RunIn(argv, DedupeEnv(options.env ? *options.env : OwnEnv()), options);
}

Result<void> Verdict(const Exit& exit) {
  if (exit.stop_signal != 0) {
    return Failure{"stopped by signal: " + SignalText(exit.stop_signal), Failure::Kind::kStopped,
                   exit.stop_signal};
  }
  switch (exit.cut) {
    case Cut::kOutput:
      return Failure{"output over " + CapText(exit.stdout_cap), Failure::Kind::kBound};
    case Cut::kTime:
      return Failure{"still running after " + limits::DurationText(exit.time_limit),
                     Failure::Kind::kBound};
    case Cut::kNone:
      break;
  }
  if (std::string status = WaitStatusText(exit.wait_status); !status.empty()) {
    return Failure{std::move(status)};
  }
  return {};
}

Result<std::string> Output(const std::vector<std::string>& argv, std::size_t stdout_cap) {
  Options options;
  options.stdout_cap = stdout_cap;
  TARVIK_ASSIGN_OR_RETURN(Exit exit, Run(argv, options));
  TARVIK_RETURN_IF_ERROR(Verdict(exit));
  return std::move(exit.stdout_text);
}

}  // namespace tarvik::process

#include "process/process.hpp"
#include "process/internal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/limits.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik::process {
namespace {

using testing::EnvGuard;
using testing::TestDir;

// A run as the cases look at it: what the child did, and the failure text,
// Run's own or the Verdict on the child ("" for a success), with its kind.
struct Ran : Exit {
  std::string err;
  Failure::Kind kind = Failure::Kind::kOther;
  int signal = 0;
};

Ran Seen(Result<Exit> run) {
  Ran ran;
  if (!run.Ok()) {
    ran.err = run.Fault().text;
    return ran;
  }
  static_cast<Exit&>(ran) = std::move(run).Value();
  const Result<void> verdict = Verdict(ran);
  ran.err = verdict.Fault().text;
  ran.kind = verdict.Fault().kind;
  ran.signal = verdict.Fault().signal;
  return ran;
}

struct RunCase {
  const char* label;
  std::string body;  // of a /bin/sh script
  std::vector<std::string> args;
  std::string want_stdout;
  std::string want_err;
  std::string want_stderr;
};

class RunScript : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunScript, CollectsOutputAndStatus) {
  const RunCase& c = GetParam();
  TestDir dir;
  std::vector<std::string> argv = {dir.Script("tool", c.body)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const Ran got = Seen(process::Run(argv));
  EXPECT_EQ(got.stdout_text, c.want_stdout);
  EXPECT_EQ(got.err, c.want_err);
  EXPECT_EQ(got.stderr_text, c.want_stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScript,
    ::testing::Values(
        RunCase{"nothing", "exit 0", {}, "", "", ""},
        RunCase{"lines", R"(printf 'one\ntwo\n\nfour\n')", {}, "one\ntwo\n\nfour\n", "", ""},
        RunCase{"no final line feed", "printf 'ok'", {}, "ok", "", ""},
        RunCase{"crlf and binary bytes kept",
                R"(printf 'a\r\n\000\377b')",
                {},
                std::string("a\r\n\0\377b", 6),
                "",
                ""},
        RunCase{"stderr with status 0 is success",
                "echo out; echo complaint >&2",
                {},
                "out\n",
                "",
                "complaint\n"},
        RunCase{"exit 3",
                "echo partial; echo why >&2; exit 3",
                {},
                "partial\n",
                "exit status 3",
                "why\n"},
        RunCase{"exit 255", "exit 255", {}, "", "exit status 255", ""},
        RunCase{"killed", "kill -KILL $$", {}, "", "signal: killed", ""},
        RunCase{"terminated", "kill -TERM $$", {}, "", "signal: terminated", ""},
        RunCase{"stdin is at its end", "cat; echo done", {}, "done\n", "", ""},
        RunCase{"stdout closed early", "exec >&-; echo still >&2", {}, "", "", "still\n"},
        RunCase{"arguments arrive unchanged",
                R"(for a in "$@"; do printf '[%s]' "$a"; done)",
                {"core", "get Version", "", "'q' \"d\" $HOME *", "-v"},
                "[core][get Version][]['q' \"d\" $HOME *][-v]",
                "",
                ""}),
    [](const ::testing::TestParamInfo<RunCase>& param_info) {
      std::string name;
      for (const char* p = param_info.param.label; *p != '\0'; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      }
      return name;
    });

std::string Seq(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
  return s;
}

// Megabytes on both pipes, stderr first and last, so a reader that waited on
// one pipe alone would leave the child blocked on the other.
TEST(Run, DrainsBothPipesSideBySide) {
  TestDir dir;
  std::string tool =
      dir.Script("tool", "seq 1 300000 >&2; seq 1 1000000; seq 300001 600000 >&2; printf end");
  const Ran got = Seen(process::Run({tool}));
  EXPECT_EQ(got.err, "");
  std::string want = Seq(1, 1000000) + "end";
  EXPECT_EQ(got.stdout_text.size(), want.size());
  EXPECT_TRUE(got.stdout_text == want);
  // Standard error is drained to its end, and only its start kept.
  EXPECT_TRUE(got.stderr_text == Seq(1, 600000).substr(0, kStderrKeep));
}

TEST(Run, FindsTheProgramOnPathAndKeepsItsName) {
  TestDir dir;
  ASSERT_EQ(symlink("/bin/sh", (dir.Mkdir("bin") + "/mysh").c_str()), 0);
  EnvGuard path("PATH", "/nonexistent-morvctl:" + dir.Path() + "/bin");
  // sh -c sets $0 from its own argument 0: the name as written, not the path.
  const Ran got = Seen(process::Run({"mysh", "-c", R"(printf '[%s]' "$0")"}));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "[mysh]");
}

TEST(Run, NotFoundStartsNothing) {
  TestDir dir;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional(std::string()), std::optional(dir.Path())}) {
    EnvGuard guard("PATH", path);
    const Ran got = Seen(process::Run({"sudo", "-u", "zimbra", "true"}));
    EXPECT_EQ(got.err, R"(exec: "sudo": executable file not found in $PATH)");
    EXPECT_EQ(got.wait_status, -1);
  }
}

TEST(Run, StartFailuresNameThePathAndTheError) {
  TestDir dir;
  std::string plain = dir.Write("plain", "#!/bin/sh\necho hi\n", 0644);
  std::string garbage = dir.Write("garbage", "this is no program\n", 0755);
  std::string missing = dir.Path() + "/missing";
  EXPECT_EQ(Seen(process::Run({plain})).err, "fork/exec " + plain + ": permission denied");
  EXPECT_EQ(Seen(process::Run({garbage})).err, "fork/exec " + garbage + ": exec format error");
  EXPECT_EQ(Seen(process::Run({missing})).err,
            "fork/exec " + missing + ": no such file or directory");
  EXPECT_EQ(Seen(process::Run({dir.Path()})).err,
            "fork/exec " + dir.Path() + ": permission denied");

  // Found on PATH by its execute bit, refused by the kernel.
  std::string sudo = dir.Write("bin/sudo", "garbage", 0755);
  EnvGuard guard("PATH", dir.Path() + "/bin");
  const Ran got = Seen(process::Run({"sudo", "-u", "zimbra", "true"}));
  EXPECT_EQ(got.err, "fork/exec " + sudo + ": exec format error");
  EXPECT_EQ(got.wait_status, -1);
}

TEST(Run, CoreDumpIsNamed) {
  TestDir dir;
  // The core file, if the kernel writes one, lands in the scratch directory.
  std::string tool =
      dir.Script("tool", R"(cd "$1" && ulimit -c unlimited 2>/dev/null; kill -SEGV $$)");
  const Ran got = Seen(process::Run({tool, dir.Path()}));
  ASSERT_TRUE(WIFSIGNALED(got.wait_status)) << got.wait_status;
  if (!WCOREDUMP(got.wait_status)) {
    EXPECT_EQ(got.err, "signal: segmentation fault");
    GTEST_SKIP() << "no core dump on this machine (ulimit -c or core_pattern)";
  }
  EXPECT_EQ(got.err, "signal: segmentation fault (core dumped)");
}

TEST(Run, ChildGetsNullInputAndNoDescriptorOfOurs) {
  // Deliberately without O_CLOEXEC, as a library might leave one.
  int null_fd = open("/dev/null", O_RDONLY);
  int stray = fcntl(null_fd, F_DUPFD, 100);
  close(null_fd);
  ASSERT_GE(stray, 100);

  const Ran in = Seen(process::Run({"/bin/readlink", "/proc/self/fd/0"}));
  EXPECT_EQ(in.err, "");
  EXPECT_EQ(in.stdout_text, "/dev/null\n");

  // ls holds one descriptor of its own (3) for the directory it lists.
  const Ran fds = Seen(process::Run({"/bin/ls", "/proc/self/fd"}));
  EXPECT_EQ(fds.err, "");
  std::set<int> open_fds;
  std::istringstream lines(fds.stdout_text);
  for (int fd; lines >> fd;) open_fds.insert(fd);
  EXPECT_EQ(open_fds, (std::set<int>{0, 1, 2, 3})) << fds.stdout_text;
  close(stray);
}

// A scheduler may start us with 0, 1 and 2 closed, so that the pipes take
// those numbers; the child must still get them in the right places.
TEST(Run, WorksWithOurStandardDescriptorsClosed) {
  TestDir dir;
  std::string tool = dir.Script("tool", "cat; echo out; echo err >&2; exit 4");
  std::array<int, 2> result{};
  ASSERT_EQ(pipe2(result.data(), O_CLOEXEC), 0);
  ASSERT_EQ(dup2(result[1], 100), 100);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    const Ran got = Seen(process::Run({tool}));
    std::string report = got.stdout_text + "|" + got.stderr_text + "|" + got.err;
    _exit(write(100, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(100);
  close(result[1]);
  std::string report;
  std::array<char, 256> buf{};
  for (ssize_t n; (n = read(result[0], buf.data(), buf.size())) > 0;)
    report.append(buf.data(), static_cast<std::size_t>(n));
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "out\n|err\n|exit status 4");
}

TEST(Run, EnvironmentPassesEachNameOnce) {
  Options options;
  options.env = {"B=1", "A=2", "B=3", "C=", "A=4"};
  const Ran got = Seen(process::Run({"/usr/bin/env"}, options));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "B=3\nA=4\nC=\n");
}

// A program named apart from argv[0] is run as it is, wherever PATH leads.
TEST(Run, AProgramNamedApartFromItsArgumentZero) {
  EnvGuard guard("PATH", "/nonexistent");
  Options options;
  options.program = "/bin/sh";
  const Ran got = Seen(process::Run({"zero", "-c", R"(printf '[%s]' "$0")"}, options));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "[zero]");
}

// What the child cost, as its reaping tells: dd holds its 128 MiB block,
// more than this test holds (which Linux counts in the child's peak too),
// and the loop spends processor time.
TEST(Run, PeakMemoryAndProcessorTimeOfTheChild) {
  const Ran held = Seen(process::Run({"dd", "if=/dev/zero", "of=/dev/null", "bs=128M", "count=1"}));
  EXPECT_EQ(held.err, "");
  EXPECT_GE(held.max_rss_kib, 128L * 1024);
  const Ran busy =
      Seen(process::Run({"/bin/sh", "-c", "i=0; while [ $i -lt 300000 ]; do i=$((i + 1)); done"}));
  EXPECT_EQ(busy.err, "");
  EXPECT_GT(busy.cpu_time.count(), 0);
}

TEST(Run, OwnEnvironmentByDefault) {
  EnvGuard guard("TARVIK_MORVCTL_PROBE", "a b=c");
  const Ran got = Seen(process::Run({"/bin/sh", "-c", R"(printf '%s' "$TARVIK_MORVCTL_PROBE")"}));
  EXPECT_EQ(got.stdout_text, "a b=c");
}

TEST(Run, StatusSurvivesAnIgnoredSigchld) {
  TestDir dir;
  std::string tool = dir.Script("tool", "exit 3");
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  const Ran got = Seen(process::Run({tool}));
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(got.err, "exit status 3");
}

TEST(Run, EmptyArgvIsRefused) {
  EXPECT_EQ(Seen(process::Run({})).err, "exec: no command");
}

// Standard output is taken up to the cap and no further: one byte more and
// the child is ended, whatever it goes on doing.
TEST(Run, StandardOutputIsCapped) {
  TestDir dir;
  const std::string cap = std::to_string(kStdoutCap);
  struct Case {
    std::string what;
    std::string body;
    std::string err;
  };
  const Case cases[] = {
      {"exactly the cap", "head -c " + cap + " /dev/zero", ""},
      {"a byte past it, then waiting", "head -c $((" + cap + " + 1)) /dev/zero; exec sleep 1000",
       "output over 16 MiB"},
      {"far past it, forever", "exec cat /dev/zero", "output over 16 MiB"},
      {"far past it, ignoring SIGTERM and SIGPIPE",
       "trap '' TERM PIPE; while :; do head -c 1048576 /dev/zero; done", "output over 16 MiB"},
  };
  // The last case needs the grace period to run out.
  EnvGuard grace(limits::kCommandGraceVariable, "200");
  for (const auto& c : cases) {
    const Ran got = Seen(process::Run({dir.Script("tool", c.body)}));
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.cut, c.err.empty() ? Cut::kNone : Cut::kOutput) << c.what;
    EXPECT_EQ(got.kind, c.err.empty() ? Failure::Kind::kOther : Failure::Kind::kBound) << c.what;
    EXPECT_EQ(got.stdout_text.size(), kStdoutCap) << c.what;
    EXPECT_EQ(got.stdout_text.find_first_not_of('\0'), std::string::npos) << c.what;
  }
}

// A caller's smaller cap holds the same way, and the failure names it.
TEST(Run, ACallerMayCapStandardOutputLower) {
  TestDir dir;
  struct Case {
    std::size_t cap;
    std::string err;
  };
  const Case cases[] = {
      {std::size_t{64} << 10, "output over 64 KiB"},
      {std::size_t{1} << 20, "output over 1 MiB"},
      {1000, "output over 1000 bytes"},
  };
  for (const auto& c : cases) {
    const std::string n = std::to_string(c.cap);
    Options capped;
    capped.stdout_cap = c.cap;
    const Ran exact =
        Seen(process::Run({dir.Script("exact", "head -c " + n + " /dev/zero")}, capped));
    EXPECT_EQ(exact.err, "") << c.cap;
    EXPECT_EQ(exact.stdout_text.size(), c.cap);
    const Ran over = Seen(process::Run({dir.Script("over", "exec cat /dev/zero")}, capped));
    EXPECT_EQ(over.err, c.err);
    EXPECT_EQ(over.cut, Cut::kOutput);
    EXPECT_EQ(over.kind, Failure::Kind::kBound);
    EXPECT_EQ(over.stdout_text.size(), c.cap);
  }
}

TEST(Run, StandardErrorIsDrainedAndLittleOfItKept) {
  const Ran got =
      Seen(process::Run({"/bin/sh", "-c", "head -c 104857600 /dev/zero >&2; echo done"}));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "done\n");
  EXPECT_EQ(got.stderr_text, std::string(kStderrKeep, '\0'));
}

// A caller's own time limit bounds the child as the default one does, and
// the environment can still only shorten it.
TEST(Run, TakesTheCallersTimeLimit) {
  Options options;
  options.time_limit = std::chrono::milliseconds(200);
  EXPECT_EQ(Seen(process::Run({"/bin/sh", "-c", "exec sleep 30"}, options)).err,
            "still running after 200 milliseconds");
  EnvGuard longer(limits::kCommandTimeVariable, "5000");
  EXPECT_EQ(Seen(process::Run({"/bin/sh", "-c", "exec sleep 30"}, options)).err,
            "still running after 200 milliseconds");
}

// The last line that holds anything is kept whatever came before it, a
// long one by its start, and one written in parts as one line.
TEST(Run, KeepsTheLastLineOfStandardError) {
  const std::string kilobytes = "head -c 300000 /dev/zero | tr '\\0' x >&2; ";
  struct Case {
    const char* label;
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"none", "exit 0", ""},
      {"one line", "echo 'one line' >&2", "one line"},
      {"no final line feed", "printf 'first\\nlast' >&2", "last"},
      {"empty lines after it", "printf 'first\\nlast\\n\\n\\n' >&2", "last"},
      {"after 300 KB", kilobytes + "printf '\\nfatal: why\\n' >&2", "fatal: why"},
      {"in parts", kilobytes + "printf '\\nfatal' >&2; sleep 0.2; printf ': why\\n' >&2",
       "fatal: why"},
      {"longer than kept", "printf 'first\\n' >&2; " + kilobytes, std::string(kStderrKeep, 'x')},
  };
  for (const Case& c : cases) {
    const Ran got = Seen(process::Run({"/bin/sh", "-c", c.script}));
    EXPECT_EQ(got.err, "") << c.label;
    EXPECT_TRUE(got.stderr_last_line == c.want)
        << c.label << ": " << got.stderr_last_line.substr(0, 100);
  }
}

// Whether pid has gone, or is a zombie waiting for its new parent: in either
// case it runs no more. Waits up to two seconds for it.
bool Ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t paren = line.rfind(')');
    if (paren != std::string::npos && line.substr(paren + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<pid_t> Pids(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// A command that does not end, or whose descendants hold its output open, is
// ended at the time limit with all it started.
TEST(Run, ACommandPastTheTimeLimitIsEndedWithItsGroup) {
  TestDir dir;
  const std::string pids = dir.Path() + "/pids";
  struct Case {
    std::string what;
    std::string body;  // writes the pids it starts to $1
  };
  const Case cases[] = {
      {"never exits, with a grandchild", "sleep 1000 & echo $$ $! >\"$1\"; wait"},
      {"ignores SIGTERM", "trap '' TERM; sleep 1000 & echo $$ $! >\"$1\"; wait"},
      {"exits, leaving a grandchild on its pipe", "sleep 1000 & echo $! >\"$1\"; exit 0"},
      // What leaves the group is out of reach (under systemd the unit's
      // control group ends it): the run still ends, without waiting for
      // the pipe that it holds.
      {"a grandchild that left the group for a session of its own",
       "setsid sleep 1000 & echo $! >\"$1.escaped\"; echo $$ >\"$1\"; wait"},
  };
  EnvGuard time(limits::kCommandTimeVariable, "300");
  EnvGuard grace(limits::kCommandGraceVariable, "200");
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Ran got = Seen(process::Run({dir.Script("tool", c.body), pids}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.err, "still running after 300 milliseconds") << c.what;
    EXPECT_EQ(got.cut, Cut::kTime) << c.what;
    EXPECT_EQ(got.kind, Failure::Kind::kBound) << c.what;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
    for (const pid_t p : Pids(pids)) EXPECT_TRUE(Ended(p)) << c.what << ": " << p;
    for (const pid_t p : Pids(pids + ".escaped")) {
      EXPECT_EQ(kill(p, SIGKILL), 0) << c.what << ": " << p;
    }
    (void)std::remove((pids + ".escaped").c_str());
  }
}

// Stopped by a scheduler or a user while a command runs, the runner ends the
// command as at the time limit, then hands the signal back, taken, for the
// caller to end the probe with.
TEST(Run, AStopSignalEndsTheCommandFirst) {
  TestDir dir;
  const std::string pids = dir.Path() + "/pids";
  const std::string tool = dir.Script("tool", "sleep 1000 & echo $$ $! >\"$1\"; wait");
  EnvGuard grace(limits::kCommandGraceVariable, "200");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    (void)std::remove(pids.c_str());
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
      const Ran got = Seen(process::Run({tool, pids}));
      _exit(got.kind == Failure::Kind::kStopped && got.signal == sig && got.stop_signal == sig ? 0
                                                                                               : 1);
    }
    while (Pids(pids).size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(probe, sig);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << ": " << status;
    for (const pid_t p : Pids(pids)) EXPECT_TRUE(Ended(p)) << sig << ": " << p;
  }
}

// Whether the real sudo can run a command here as another user: root on
// the host (not in a user namespace, where only root is mapped), with sudo
// installed and the user nobody present.
bool RealSudoToNobody() {
  if (geteuid() != 0 || access("/usr/bin/sudo", X_OK) != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  std::string inside, outside, count;
  if (!(map >> inside >> outside >> count) || count != "4294967295") return false;
  return Seen(process::Run({"/usr/bin/sudo", "-n", "-u", "nobody", "/bin/true"})).err.empty();
}

// With the real sudo, the command runs as another user: SIGTERM to sudo is
// passed on to it, and the run ends within the time limit and its grace.
TEST(Run, RealSudoPassesTheEndOnToTheCommand) {
  if (!RealSudoToNobody()) GTEST_SKIP() << "needs root on the host, sudo and the user nobody";
  TestDir dir;
  chmod(dir.Path().c_str(), 0777);
  const std::string pids = dir.Path() + "/pids";
  const std::string tool =
      dir.Script("tool",
                 "sleep 1000 & echo $$ $! >\"$1\"; trap 'echo TERM >>\"$1.got\"; exit 1' "
                 "TERM; wait; wait");
  EnvGuard time(limits::kCommandTimeVariable, "500");
  EnvGuard grace(limits::kCommandGraceVariable, "2000");
  const auto start = std::chrono::steady_clock::now();
  const Ran got = Seen(process::Run({"/usr/bin/sudo", "-u", "nobody", tool, pids}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.err, "still running after 500 milliseconds");
  EXPECT_LT(took, std::chrono::seconds(5));
  std::ifstream in(pids + ".got");
  std::string word;
  EXPECT_TRUE(in >> word && word == "TERM") << "the tool did not get SIGTERM";
  for (const pid_t p : Pids(pids)) EXPECT_TRUE(Ended(p)) << p;
}

TEST(DedupeEnv, KeepsLastValueInFirstPlace) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{}, {}},
      {{"A=1"}, {"A=1"}},
      {{"A=1", "B=2", "A=3"}, {"A=3", "B=2"}},
      {{"A=1", "A=", "B=x=y"}, {"A=", "B=x=y"}},
      {{"AB=1", "A=2", "A_=3"}, {"AB=1", "A=2", "A_=3"}},
      {{"X", "X=1", "Y"}, {"X=1", "Y"}},
      {{"=a", "=b"}, {"=b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DedupeEnv(c.in), c.want);
}

}  // namespace
}  // namespace tarvik::process

/*
 * Starts real shell scripts and system tools through Run and RunWithEnv and compares the captured
 * output, error text and raw wait status with exact expectations. Plain cases go through one
 * table-driven test; cases that depend on the state of the calling process, such as its PATH, open
 * descriptors or signal handling, have tests of their own that set up that state before the call.
 * DedupeEnv is also checked directly, with no child started.
 */
#include "pkg/process/process.hpp"
#include "pkg/process/internal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <set>
#include <sstream>

#include "tests/harness/testdir.hpp"

namespace tarvik::process {
namespace {

using testing::EnvGuard;
using testing::TestDir;

struct RunCase {
  const char* label;
  // Run as the tool itself, so a body that kills $$ ends the very process whose status is
  // collected.
  std::string body;  // of a /bin/sh script
  std::vector<std::string> args;
  std::string want_stdout;
  std::string want_err;
  std::string want_stderr;
};

class RunScript : public ::testing::TestWithParam<RunCase> {};

// The script's path becomes argv[0] and the case's args follow it, so inside the body they are
// "$1" onwards.
TEST_P(RunScript, CollectsOutputAndStatus) {
  const RunCase& c = GetParam();
  TestDir dir;
  std::vector<std::string> argv = {dir.Script("tool", c.body)};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Exit got = process::Run(argv);
  EXPECT_EQ(got.stdout_text, c.want_stdout);
  EXPECT_EQ(got.err, c.want_err);
  EXPECT_EQ(got.stderr_text, c.want_stderr);
}

// The binary case gives its length, 6, because a plain literal would end at the NUL. In "stdout
// closed early" one pipe ends while the other is still in use: its descriptor becomes -1, which
// poll skips, and stderr is read on to its end.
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
    [](const ::testing::TestParamInfo<RunCase>& info) {
      // Test names may hold no spaces or punctuation, so "exit 3" becomes "exit_3". Labels must
      // still differ after that replacement, as gtest refuses duplicate names.
      std::string name;
      for (const char* p = info.param.label; *p != '\0'; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      }
      return name;
    });

// Matches what seq prints: both ends included, a line feed after each number.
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
  Exit got = process::Run({tool});
  EXPECT_EQ(got.err, "");
  std::string want = Seq(1, 1000000) + "end";
  // Sizes are compared first, and the contents as a bare truth value, so that a mismatch does not
  // print megabytes of text.
  EXPECT_EQ(got.stdout_text.size(), want.size());
  EXPECT_TRUE(got.stdout_text == want);
  EXPECT_TRUE(got.stderr_text == Seq(1, 600000));
}

TEST(Run, FindsTheProgramOnPathAndKeepsItsName) {
  TestDir dir;
  ASSERT_EQ(symlink("/bin/sh", (dir.Mkdir("bin") + "/mysh").c_str()), 0);
  // The first directory does not exist, so the lookup has to go on to the second.
  EnvGuard path("PATH", "/nonexistent-morvctl:" + dir.Path() + "/bin");
  // sh -c sets $0 from its own argument 0: the name as written, not the path.
  Exit got = process::Run({"mysh", "-c", R"(printf '[%s]' "$0")"});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "[mysh]");
}

TEST(Run, NotFoundStartsNothing) {
  TestDir dir;
  // PATH without a value, empty, and naming an existing directory that holds no sudo.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional(std::string()), std::optional(dir.Path())}) {
    EnvGuard guard("PATH", path);
    Exit got = process::Run({"sudo", "-u", "zimbra", "true"});
    EXPECT_EQ(got.err, R"(exec: "sudo": executable file not found in $PATH)");
    // Still the initial -1, since the lookup failed before any spawn.
    EXPECT_EQ(got.wait_status, -1);
  }
}

TEST(Run, StartFailuresNameThePathAndTheError) {
  TestDir dir;
  std::string plain = dir.Write("plain", "#!/bin/sh\necho hi\n", 0644);
  std::string garbage = dir.Write("garbage", "this is no program\n", 0755);
  std::string missing = dir.Path() + "/missing";
  // The "fork/exec" prefix shows that the lookup let the path through and the start itself failed:
  // no execute bit here, then no recognisable program format, no file, and a directory.
  EXPECT_EQ(process::Run({plain}).err, "fork/exec " + plain + ": permission denied");
  EXPECT_EQ(process::Run({garbage}).err, "fork/exec " + garbage + ": exec format error");
  EXPECT_EQ(process::Run({missing}).err, "fork/exec " + missing + ": no such file or directory");
  EXPECT_EQ(process::Run({dir.Path()}).err, "fork/exec " + dir.Path() + ": permission denied");

  // Found on PATH by its execute bit, refused by the kernel.
  std::string sudo = dir.Write("bin/sudo", "garbage", 0755);
  EnvGuard guard("PATH", dir.Path() + "/bin");
  Exit got = process::Run({"sudo", "-u", "zimbra", "true"});
  EXPECT_EQ(got.err, "fork/exec " + sudo + ": exec format error");
  EXPECT_EQ(got.wait_status, -1);
}

TEST(Run, CoreDumpIsNamed) {
  TestDir dir;
  // The core file, if the kernel writes one, lands in the scratch directory.
  std::string tool =
      dir.Script("tool", R"(cd "$1" && ulimit -c unlimited 2>/dev/null; kill -SEGV $$)");
  Exit got = process::Run({tool, dir.Path()});
  // Checked first because WCOREDUMP has a meaning only for a child ended by a signal.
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
  // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off, so only the
  // spawn's own closing of descriptors can keep it from the child.
  int stray = fcntl(null_fd, F_DUPFD, 100);
  close(null_fd);
  ASSERT_GE(stray, 100);

  Exit in = process::Run({"/bin/readlink", "/proc/self/fd/0"});
  EXPECT_EQ(in.err, "");
  EXPECT_EQ(in.stdout_text, "/dev/null\n");

  // ls holds one descriptor of its own (3) for the directory it lists.
  Exit fds = process::Run({"/bin/ls", "/proc/self/fd"});
  EXPECT_EQ(fds.err, "");
  std::set<int> open_fds;
  std::istringstream lines(fds.stdout_text);
  for (int fd; lines >> fd;) open_fds.insert(fd);
  // An inherited stray would show up as 100 or above, a leaked pipe end as another extra number.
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
  // The copy at 100 stays clear of 0 to 2, which the forked child closes, and dup2 does not carry
  // O_CLOEXEC over.
  ASSERT_EQ(dup2(result[1], 100), 100);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Done in a fork so that the test runner keeps its own standard descriptors. With 0 to 2 free,
  // the stdout pipe gets 0 and 1 and the stderr pipe's read end gets 2, so the stdout write end is
  // duplicated onto itself.
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    Exit got = process::Run({tool});
    std::string report = got.stdout_text + "|" + got.stderr_text + "|" + got.err;
    // _exit skips the exit handlers and buffered output inherited from the runner; status 0 means
    // the whole report was written.
    _exit(write(100, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // Both write ends held here must be closed, or the read loop below would never see the end of
  // the pipe.
  close(100);
  close(result[1]);
  std::string report;
  std::array<char, 256> buf{};
  for (ssize_t n; (n = read(result[0], buf.data(), buf.size())) > 0;) report.append(buf.data(), n);
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "out\n|err\n|exit status 4");
}

TEST(Run, EnvironmentPassesEachNameOnce) {
  // B=3 replaces B=1 in the first place and A=4 replaces A=2 in the second; C stays, set to an
  // empty value.
  Exit got = RunWithEnv({"/usr/bin/env"}, {"B=1", "A=2", "B=3", "C=", "A=4"});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.stdout_text, "B=3\nA=4\nC=\n");
}

TEST(Run, OwnEnvironmentByDefault) {
  // The value has a "=" of its own; the name ends at the first one.
  EnvGuard guard("TARVIK_MORVCTL_PROBE", "a b=c");
  Exit got = process::Run({"/bin/sh", "-c", R"(printf '%s' "$TARVIK_MORVCTL_PROBE")"});
  EXPECT_EQ(got.stdout_text, "a b=c");
}

TEST(Run, StatusSurvivesAnIgnoredSigchld) {
  TestDir dir;
  std::string tool = dir.Script("tool", "exit 3");
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  // Run has to put SIGCHLD back to its default first; otherwise the kernel discards the status and
  // waitpid fails with ECHILD.
  Exit got = process::Run({tool});
  // Run leaves the default handling in place, so the earlier setting is restored here for later
  // tests.
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(got.err, "exit status 3");
}

TEST(Run, EmptyArgvIsRefused) {
  EXPECT_EQ(process::Run({}).err, "exec: no command");
}

// Names are compared whole, so AB, A and A_ stay apart. "X" without "=" shares its name with "X=1"
// and is replaced by it, and "=a" and "=b" share the empty name.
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

// tarvik -hourly against directories that go quiet or announce too much:
// a wait without a byte ends at the silence bound (shortened here through
// limits::kLdapSilenceVariable), a slow but steady answer does not, and a
// message over the size cap fails before it is allocated, so the run's peak
// memory stays small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "pkg/limits/limits.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"

namespace tarvik::testing {
namespace {

constexpr const char* kPassword = "bounds-Pa55word-41d2";
constexpr const char* kSilenceMs = "500";
constexpr long kMaxRssKb = 64 * 1024;

struct Measured {
  Outcome outcome;
  long max_rss_kb = 0;
  double seconds = 0;
};

std::string ReadBack(const std::string& path) {
  std::string text = ReadFile(path);
  unlink(path.c_str());
  return text;
}

// tarvik -hourly against server with the silence bound shortened, under
// timeout(1) so that a run that would hang fails instead; its own peak
// resident size comes from wait4 on the probe itself.
Measured RunMeasured(const FakeLdap& server) {
  Keys keys = GoodKeys();
  keys[1].second = server.Addr();
  keys[2].second = kPassword;
  WriteConfig(keys);
  std::vector<std::string> env =
      TarvikEnv({std::string(limits::kLdapSilenceVariable) + "=" + kSilenceMs});
  const std::string bin = env[0].substr(5, env[0].find(':') - 5) + "/tarvik";
  std::vector<std::string> args = {bin, "-hourly"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = "/tmp/tarvik-bounds-out", err = "/tmp/tarvik-bounds-err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run tarvik");
  // Far beyond any bounded run: a run that hangs is killed and fails.
  std::future<void> watchdog = std::async(std::launch::async, [pid] {
    for (int i = 0; i < 600; ++i) {
      if (kill(pid, 0) != 0) return;
      usleep(100 * 1000);
    }
    kill(pid, SIGKILL);
  });
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  watchdog.get();
  m.outcome.out = ReadBack(out);
  m.outcome.err = ReadBack(err);
  m.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.max_rss_kb = usage.ru_maxrss;
  return m;
}

const std::string kTimeout =
    "LDAP Result Code 85 \"LDAP timeout while waiting for a response from the server\": "
    "no answer from 127.0.0.2 port 389 within 0.5 seconds";
const std::string kBadBer = "unable to read LDAP response packet: malformed BER data";

struct Case {
  const char* mode;
  std::string fatal;
};

TEST(Bounds, QuietOrOversizedDirectories) {
  const Case cases[] = {
      // Takes the connection and the bind, never answers.
      {"silent", kTimeout},
      // Answers the bind, never the search.
      {"silent-search", "error: " + kTimeout},
      // Announce 2 GiB, and an entry with a 1 GiB value: refused at the
      // length, before anything is allocated for the message.
      {"oversized", "error: " + kBadBer},
      {"huge-value", "error: " + kBadBer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeLdap server(c.mode);
    const Measured m = RunMeasured(server);
    std::printf("%-14s %5.2f s, peak RSS %ld KB\n", c.mode, m.seconds, m.max_rss_kb);
    EXPECT_LT(m.max_rss_kb, kMaxRssKb);
    EXPECT_EQ(m.outcome.err.find(kPassword), std::string::npos);
    EXPECT_EQ(m.outcome.status, 1);
    EXPECT_EQ(m.outcome.out, "");
    EXPECT_EQ(FatalMessage(m.outcome.err), c.fatal);
  }
}

// A directory that sends a byte now and then is not silent: the probe waits
// for it (the scheduler's own limits end such a run), and reads the answer.
TEST(Bounds, TrickledAnswerOutlastsTheBoundManyTimes) {
  FakeLdap server("trickle");
  const Measured m = RunMeasured(server);
  std::printf("trickle %.2f s, peak RSS %ld KB\n", m.seconds, m.max_rss_kb);
  EXPECT_EQ(m.outcome.status, 0) << m.outcome.err;
  EXPECT_EQ(m.outcome.out.rfind("{\"flux_zimbra\":", 0), 0u) << m.outcome.out;
  EXPECT_EQ(m.outcome.err, "");
  server.WaitFor("trickled");
  // The one answer took many times the bound.
  EXPECT_GT(m.seconds, 4 * 0.5);
}

}  // namespace
}  // namespace tarvik::testing

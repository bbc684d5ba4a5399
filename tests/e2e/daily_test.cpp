// tarvik -daily as a whole: the four commands through the stand-in sudo,
// the release line and the three suite answers, and what one line of output
// (or one fatal line) comes of them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/limits.hpp"
#include "tests/e2e/run.hpp"
#include "tests/harness/records.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {
namespace {

const std::string kSudoLog = "/opt/sudo.log";
const std::string kSudoLogEnv = "TARVIK_SUDO_LOG=" + kSudoLog;

// What the stand-in sudo logs for the four commands, in the order they run.
const std::vector<std::string> kCalls = {
    "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][core][getVersion]",
    "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][core][getLicenseInfo]",
    "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][backup][getBackupInfo]",
    "[-u][zimbra][/opt/zimbra/bin/zmcontrol][-v]",
};

// The peak resident size a run must stay under, well below 64 MB. Under
// AddressSanitizer, whose shadow memory and quarantine multiply the
// probe's own, it is not checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxRssKib = 1L << 40;
#else
constexpr long kMaxRssKib = 48L * 1024;
#endif

// A tool writes this on its standard error; it must never surface.
const std::string kToolStderr = "tool-stderr-7c1e";

// A directory that ctest names for the test.
std::string DirFromEnv(const char* name) {
  const char* dir = std::getenv(name);
  if (dir == nullptr) throw std::runtime_error(std::string(name) + " unset: run under ctest");
  return dir;
}

// A tool body that prints a fixture file as it stands.
std::string Cat(const std::string& name) {
  return "cat '" + FixturePath("daily/" + name) + "'";
}

// The shell bodies of the four commands, the healthy host's by default.
struct Tools {
  std::string version = Cat("version.json");
  std::string licence = Cat("licence.json");
  std::string backup = Cat("backup.json");
  std::string release = Cat("release.txt");

  std::string& Command(std::size_t k) {
    switch (k) {
      case 0:
        return version;
      case 1:
        return licence;
      case 2:
        return backup;
      default:
        return release;
    }
  }
};

// Writes /opt/zimbra/bin/morvctl and zmcontrol. Arguments other than the
// ones the probe passes fail loudly, so a wrong vector cannot go unseen.
void Install(const Tools& t) {
  const auto arm = [](const std::string& args, const std::string& body) {
    return "'" + args + "')\n" + body + "\n;;\n";
  };
  WriteFile("/opt/zimbra/bin/morvctl",
            "#!/bin/sh\ncase \"$*\" in\n" + arm("--json core getVersion", t.version) +
                arm("--json core getLicenseInfo", t.licence) +
                arm("--json backup getBackupInfo", t.backup) +
                "*) echo \"morvctl stand-in: unexpected arguments: $*\" >&2; exit 64 ;;\nesac\n",
            0755);
  WriteFile("/opt/zimbra/bin/zmcontrol",
            "#!/bin/sh\ncase \"$*\" in\n" + arm("-v", t.release) +
                "*) echo \"zmcontrol stand-in: unexpected arguments: $*\" >&2; exit 64 ;;\nesac\n",
            0755);
}

// The argument vectors that reached the stand-in sudo, one a line.
std::vector<std::string> SudoCalls() {
  std::vector<std::string> calls;
  std::istringstream in(ReadFile(kSudoLog));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

std::vector<std::string> FirstCalls(std::size_t n) {
  return {kCalls.begin(), kCalls.begin() + static_cast<std::ptrdiff_t>(n)};
}

Outcome RunDaily(const std::vector<std::string>& extra_env = {},
                 const std::vector<std::string>& unset_env = {},
                 const std::vector<std::string>& args = {"-daily"}) {
  std::filesystem::remove(kSudoLog);
  std::vector<std::string> env = {kSudoLogEnv};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return RunTarvik(args, env, unset_env);
}

// The daily record as printed, from the members of its two blocks.
std::string Line(std::string_view store, std::string_view suite) {
  return std::string(R"({"flux_zimbra":{"flux_zimbra_store":{)") + std::string(store) +
         R"(},"flux_zimbra_morvane":{)" + std::string(suite) + "}}}\n";
}

// Replaces the one occurrence of from in suite.
std::string With(std::string suite, std::string_view from, std::string_view to) {
  const std::size_t at = suite.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(suite.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) suite.replace(at, from.size(), to);
  return suite;
}

// release.txt: word 6 is 8.8.15_P29. with its dot.
constexpr std::string_view kStore =
    R"("system":"RHEL8_64","version":"8.8.15","edition":"NETWORK","patch":"P29")";

// The three fixture answers decoded in order. Taken from a later answer:
// "dataPath" (version and backup both carry it) and MvDelvan's "licensed"
// (the backup answer names that one member of the licence's module table).
// The members that the record does not know ("build_date", "licenseKey")
// go nowhere; the licence's escapes are decoded and written out again.
constexpr std::string_view kHealthySuite =
    R"("morvane_version":"4.1.2","morvane_commit":"7f3c9a1e2b84",)"
    R"("qvel_version":"2.0.7","qvel_commit":"c0ffee42d1a9",)"
    R"("dateStart":1704067200000,"dateEnd":1767225599000,"expired":false,"type":"regular",)"
    "\"customer\":\"Soci\xc3\xa9t\xc3\xa9 Exemple\","
    R"("reseller":"Nordic \"Mail\" Partners","company":"Exemple \u0026 Fils SA",)"
    R"("order_id":"ORD-2024-0042","accountCount":1480,"licensedUsers":"2000",)"
    R"("notYetValid":false,"isWithinGraceInterval":false,"teamchatActiveCount":312,)"
    R"("teamchatBasicActive":true,)"
    R"("modules":{)"
    R"("MvArden":{"quantity":"2000","licensed":true},)"
    R"("MvBrisel":{"quantity":"2000","licensed":true},)"
    R"("MvCandor":{"quantity":"0","licensed":false},)"
    R"("MvDelvan":{"quantity":"2000","licensed":false,"enabledOnNE":true},)"
    R"("Kestovar":{"quantity":"50","licensed":true,"enabledOnNE":false},)"
    R"("MvFennik":{"quantity":"2000","licensed":true},)"
    R"("MvGorse":{"quantity":"0","licensed":false},)"
    R"("MvHallow":{"quantity":"2000","licensed":true},)"
    R"("MvIlex":{"quantity":"25","licensed":true}},)"
    R"("serverID":"3b1f0d6e-8c2a-4e57-9a1d-5f2e7c4b9a10","canRemoveChatBrand":false,)"
    R"("exists":true,"readable":true,"valid":true,"empty":false,"lockok":true,)"
    R"("writable":true,"availableSpaceForBlobs":412316860416,)"
    R"("availableSpaceForMetadata":206158430208,"caseSensitive":true,)"
    R"("backupStat":{"scan":{)"
    R"("firstScan":1704153600000,"firstMoRvaneBuild":"20240102-1412",)"
    R"("firstZimbraVersion":"8.8.15_GA_4177","numNewAccounts":3,"numBackupedItems":1829344,)"
    R"("numSkippedAccounts":0,"numCheckedItems":1830112,"firstMoRvaneVersion":"4.0.9",)"
    R"("lastZimbraVersion":"8.8.15_P29","numActiveBackupedAccounts":1477,)"
    R"("numContentFiles":1622208,"numUpAccounts":41,"lastScan":1718323200000,)"
    R"("lastMoRvaneBuild":"20240318-1022","numNewItems":5120,"lastDeepScan":1717718400000,)"
    R"("numDeletedAccounts":1,"numCheckedAccounts":1480,"itemsPerSecond":57,)"
    R"("numDeletedItems":768,"lastMoRvaneVersion":"4.1.2","numUpItems":2304},)"
    R"("purge":{"numTotalAccounts":1481,"numPurgedItems":9210,"numPurgedAccounts":2,)"
    R"("numCheckedItems":1829344,"numPurgedServerConf":4,"numCheckedAccounts":1481,)"
    R"("itemsPerSecond":1203,"numPurgedDigests":8870}},)"
    R"("dataPath":"/opt/zimbra/backup/morvane")";

class Daily : public ::testing::Test {
 protected:
  // Every run binds first, the daily one included.
  static void SetUpTestSuite() { slapd_ = std::make_unique<Slapd>(Fixture("hourly.ldif")); }
  static void TearDownTestSuite() { slapd_.reset(); }
  void SetUp() override {
    WriteConfig(GoodKeys());
    Install(Tools{});
  }

  static std::unique_ptr<Slapd> slapd_;
};
std::unique_ptr<Slapd> Daily::slapd_;

TEST_F(Daily, AHealthyHost) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-daily"}, {"-hourly", "-daily"}}) {
    const std::string label = ::testing::PrintToString(args);
    const Outcome o = RunDaily({}, {}, args);
    EXPECT_EQ(o.status, 0) << label;
    EXPECT_EQ(o.err, "") << label;
    EXPECT_EQ(o.out, Line(kStore, kHealthySuite)) << label;
    EXPECT_EQ(SudoCalls(), kCalls) << label;
  }
}

// What the built binary prints is what the Telegraf example and the
// InfluxDB guide describe: json_string_fields names exactly the record's
// strings and booleans, which Telegraf would drop otherwise, and the guide
// names every field.
TEST_F(Daily, TheTelegrafExampleAndTheGuideNameTheRecordsFields) {
  const Outcome o = RunDaily();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(TelegrafStringFields("daily"), RecordFields(o.out, true));
  const std::string guide = ReadFile(SourcePath("docs/influxdb.md"));
  for (const std::string& field : RecordFields(o.out, false)) {
    EXPECT_TRUE(HasWord(guide, field)) << field << " is not in docs/influxdb.md";
  }
}

TEST_F(Daily, AnswersThatCannotBeDecodedLeaveTheSuiteBlockEmpty) {
  struct Case {
    std::string what;
    std::function<std::string(const std::string& fixture)> tool;
  };
  const Case cases[] = {
      {"empty", [](const std::string&) { return ":"; }},
      {"not JSON",
       [](const std::string&) {
         return "echo 'Error: cannot reach the mailbox service at https://127.0.0.1:7071'";
       }},
      {"a warning after the object",
       [](const std::string& fixture) {
         return Cat(fixture) + "; echo 'WARNING: the licence ends in 12 days'";
       }},
      {"a warning before the object",
       [](const std::string& fixture) {
         return "echo 'WARNING: the licence ends in 12 days'; " + Cat(fixture);
       }},
  };
  for (const auto& c : cases) {
    Tools tools;
    tools.version = c.tool("version.json");
    tools.licence = c.tool("licence.json");
    tools.backup = c.tool("backup.json");
    Install(tools);
    const Outcome o = RunDaily();
    EXPECT_EQ(o.status, 0) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(o.out, Line(kStore, testing::kEmptySuite)) << c.what;
    EXPECT_EQ(SudoCalls(), kCalls) << c.what;
  }
}

TEST_F(Daily, AReleaseTextNotUnderstoodIsLoggedAndTheRecordStillPrinted) {
  Tools tools;
  tools.release = Cat("release-short.txt");
  Install(tools);
  const Outcome o = RunDaily();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(FatalMessage(o.err),
            "zmcontrol -v: release text not understood: 5 words where 7 were expected");
  EXPECT_EQ(o.out, Line(R"("system":"RHEL8_64","version":"","edition":"NETWORK","patch":"")",
                        kHealthySuite));
  EXPECT_EQ(SudoCalls(), kCalls);
}

// A command that fails ends the run at once with the runner's text alone:
// nothing printed, no later command started, the tool's own words dropped.
TEST_F(Daily, AFailingCommandEndsTheRun) {
  struct Failure {
    std::string what;
    std::string tool;
    std::string message;
  };
  const Failure failures[] = {
      {"exit 3",
       "echo '{\"ok\":false,'; echo '" + kToolStderr + ": service unavailable' >&2; exit 3",
       "exit status 3"},
      {"SIGKILL", "echo '{\"ok\":'; echo '" + kToolStderr + ": dying' >&2; kill -KILL $$",
       "signal: killed"},
  };
  for (const auto& f : failures) {
    for (std::size_t k = 0; k < kCalls.size(); ++k) {
      const std::string label = f.what + " in " + kCalls[k];
      Tools tools;
      tools.Command(k) = f.tool;
      Install(tools);
      const Outcome o = RunDaily();
      EXPECT_EQ(o.status, 1) << label;
      EXPECT_EQ(o.out, "") << label;
      EXPECT_EQ(FatalMessage(o.err), f.message) << label;
      EXPECT_EQ(SudoCalls(), FirstCalls(k + 1)) << label;
    }
  }
}

// When sudo cannot be found or started, no child runs at all.
TEST_F(Daily, ASudoThatCannotBeFoundOrStarted) {
  const std::string standin = ReadFile(DirFromEnv("TARVIK_SOURCE_DIR") + "/tests/standins/sudo");
  // Entries named sudo that the lookup passes over: a directory, and a file
  // with no execute bit.
  std::filesystem::create_directories("/opt/passed-over/sudo");
  WriteFile("/opt/passed-over-too/sudo", standin, 0644);
  // Found, but the kernel cannot run it.
  WriteFile("/opt/garbage/sudo", "this is not a program\n", 0755);
  std::filesystem::create_directories("/opt/noexec");
  ASSERT_EQ(mount("tarvik-noexec", "/opt/noexec", "tmpfs", MS_NOEXEC, nullptr), 0)
      << std::strerror(errno);
  WriteFile("/opt/noexec/sudo", standin, 0755);

  const std::string not_found = "exec: \"sudo\": executable file not found in $PATH";
  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::vector<std::string> unset;
    std::string message;
  };
  const Case cases[] = {
      {"no sudo on PATH", {"PATH=/opt/zimbra/bin:/opt/no-such-dir"}, {}, not_found},
      {"PATH empty", {"PATH="}, {}, not_found},
      {"PATH unset", {}, {"PATH"}, not_found},
      {"only entries that are no program",
       {"PATH=/opt/passed-over:/opt/passed-over-too"},
       {},
       not_found},
      {"not a program",
       {"PATH=/opt/garbage"},
       {},
       "fork/exec /opt/garbage/sudo: exec format error"},
      {"on a noexec mount",
       {"PATH=/opt/noexec"},
       {},
       "fork/exec /opt/noexec/sudo: permission denied"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunDaily(c.env, c.unset);
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(FatalMessage(o.err), c.message) << c.what;
    EXPECT_EQ(SudoCalls(), std::vector<std::string>{}) << c.what;
  }
  EXPECT_EQ(umount2("/opt/noexec", 0), 0) << std::strerror(errno);
}

TEST_F(Daily, OutputIsTakenWholeWhileBothPipesAreDrained) {
  // More than a pipe holds, on each pipe, written so that a reader that
  // waited on either pipe alone would leave the tool blocked on the other.
  // Standard output stays within each tool's cap (1 MiB for an answer,
  // 64 KiB for the release text); a pipe holds 64 KiB.
  const std::string mib = "head -c 1048576 /dev/zero | tr '\\0' ";
  const std::string half_mib = "head -c 524288 /dev/zero | tr '\\0' ";
  const std::string some = "head -c 32768 /dev/zero | tr '\\0' ";
  const std::string flood = mib + "'e' >&2";
  Tools big;
  big.version = flood + "; " + half_mib + "' '; " + Cat("version.json") + "; " + flood;
  big.licence = half_mib + "'\\n'; " + flood + "; " + Cat("licence.json");
  big.release = flood + "; " + some + "'\\n'; " + Cat("release.txt") + "; " + flood;

  // The last byte of each answer counts: without its "}" an answer is no
  // JSON, and without its "9" the patch would read P2.
  Tools no_final_line_feed;
  for (std::size_t k = 0; k < 3; ++k) {
    no_final_line_feed.Command(k) = "printf %s \"$(" + no_final_line_feed.Command(k) + ")\"";
  }
  no_final_line_feed.release =
      "printf %s 'Release 8.8.15_GA_4177.RHEL8_64_20211112112411 RHEL8_64 NETWORK edition, "
      "Patch 8.8.15_P29'";

  for (const auto& [what, tools] : {std::pair{"more than a pipe holds on both pipes", big},
                                    std::pair{"no final line feed", no_final_line_feed}}) {
    Install(tools);
    const Outcome o = RunDaily();
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_EQ(o.err, "") << what;
    EXPECT_EQ(o.out, Line(kStore, kHealthySuite)) << what;
    EXPECT_EQ(SudoCalls(), kCalls) << what;
  }
}

// What a misbehaving tool costs: a command that never ends, or that prints
// far more than any answer, is ended and named; the run stays small.
TEST_F(Daily, ToolsAreBoundInTimeAndOutput) {
  const std::string gib_of_blanks = "head -c 1073741824 /dev/zero | tr '\\0' ' '";
  // Exactly each tool's cap.
  const std::string answer_cap = "head -c 1048576 /dev/zero | tr '\\0' ";
  const std::string release_cap = "head -c 65536 /dev/zero | tr '\\0' ";
  struct Case {
    std::string what;
    std::size_t k;  // the command that misbehaves
    std::string tool;
    std::string message;  // "" for a run that succeeds
  };
  const std::vector<std::string> names = {"/opt/zimbra/bin/morvctl --json core getVersion",
                                          "/opt/zimbra/bin/morvctl --json core getLicenseInfo",
                                          "/opt/zimbra/bin/morvctl --json backup getBackupInfo",
                                          "/opt/zimbra/bin/zmcontrol -v"};
  const std::string late = ": still running after 400 milliseconds";
  const std::string big = ": output over 1 MiB";
  const std::string big_release = ": output over 64 KiB";
  const Case cases[] = {
      {"never exits, with a grandchild", 0, "sleep 1000 & wait", names[0] + late},
      {"ignores SIGTERM", 3, "trap '' TERM; sleep 1000 & wait; wait", names[3] + late},
      {"exits, its grandchild holding the pipe", 2, Cat("backup.json") + "; sleep 1000 &",
       names[2] + late},
      {"a GiB of blanks from zmcontrol", 3, gib_of_blanks, names[3] + big_release},
      {"a GiB that is not JSON", 1, gib_of_blanks, names[1] + big},
      {"endless output on both pipes", 0, "cat /dev/zero >&2 & exec cat /dev/zero", names[0] + big},
      // Within the bounds: the answers are large, the run still small.
      {"64 KiB of blanks in the release line", 3, release_cap + "' '", ""},
      {"64 KiB of line feeds in the release line", 3, release_cap + "'\\n'", ""},
      {"1 MiB of separators in an answer", 1, answer_cap + "','", ""},
  };
  for (const auto& c : cases) {
    Tools tools;
    tools.Command(c.k) = c.tool;
    Install(tools);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = RunDaily({std::string(limits::kCommandTimeVariable) + "=400",
                                std::string(limits::kCommandGraceVariable) + "=300"});
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.message.empty()) {
      EXPECT_EQ(o.status, 0) << c.what;
      EXPECT_EQ(o.out.empty(), false) << c.what;
      EXPECT_EQ(SudoCalls(), kCalls) << c.what;
    } else {
      EXPECT_EQ(o.status, 1) << c.what;
      EXPECT_EQ(o.out, "") << c.what;
      EXPECT_EQ(FatalMessage(o.err), c.message) << c.what;
      EXPECT_EQ(SudoCalls(), FirstCalls(c.k + 1)) << c.what;
    }
    EXPECT_LT(took, std::chrono::seconds(20)) << c.what;
    // The probe's peak (and that of the tools it reaped): well under 64 MB.
    EXPECT_LT(o.max_rss_kib, kMaxRssKib) << c.what;
    std::cout << "[ figures  ] " << c.what << ": peak " << o.max_rss_kib << " KiB, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

// Stopped by a scheduler or a user while a tool runs, the probe ends the
// tool first and then dies of that signal, as it would without a tool:
// nothing on either output, and no later tool is started.
TEST_F(Daily, AStopSignalWhileAToolRunsEndsTheRunByThatSignal) {
  const std::pair<const char*, int> signals[] = {
      {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& [sig, number] : signals) {
    Tools tools;
    // The stand-in sudo runs the tool in its place: its parent is the probe.
    tools.Command(1) = std::string("kill -") + sig + " $PPID; sleep 1000 & wait";
    Install(tools);
    const Outcome o = RunDaily({std::string(limits::kCommandGraceVariable) + "=300"});
    EXPECT_EQ(o.status, 128 + number) << sig;
    EXPECT_EQ(o.out, "") << sig;
    EXPECT_EQ(o.err, "") << sig;
    EXPECT_EQ(SudoCalls(), FirstCalls(2)) << sig;
  }
}

// All four tools at their caps at once: each answer is dropped once it is
// decoded, so the run holds one of them at a time, not four.
TEST_F(Daily, FourLargeAnswersAreHeldOneAtATime) {
  Tools tools;
  for (std::size_t k = 0; k < 3; ++k) {
    tools.Command(k) = "head -c 1048576 /dev/zero | tr '\\0' ' '";
  }
  tools.release = "head -c 65536 /dev/zero | tr '\\0' ' '";
  Install(tools);
  const Outcome o = RunDaily({});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(SudoCalls(), kCalls);
  EXPECT_LT(o.max_rss_kib, kMaxRssKib);
  std::cout << "[ figures  ] four answers at their caps: peak " << o.max_rss_kib << " KiB\n";
}

// tarvik started by a shell command line, for a start that RunTarvik does
// not give: a standard input other than /dev/null, signal dispositions.
Outcome RunThroughShell(const std::string& command_line) {
  std::filesystem::remove(kSudoLog);
  return RunProgram("/bin/sh", {"/bin/sh", "-c", command_line}, TarvikEnv({kSudoLogEnv}));
}

TEST_F(Daily, ToolsGetNoInputAndNoDescriptorOfTheProbe) {
  // Each tool shows what it read from its input; the first also lists the
  // descriptors it holds (those of ls, with 3 its directory), so that one
  // left open by the probe, such as its directory connection, would show.
  Tools tools;
  tools.version =
      R"sh(printf '{"response":{"morvane_commit":"stdin:%s","qvel_commit":"fds:%s"}}' )sh"
      R"sh("$(cat)" "$(ls /proc/self/fd | tr '\n' ' ')")sh";
  tools.licence = R"sh(printf '{"response":{"customer":"stdin:%s"}}' "$(cat)")sh";
  tools.backup = R"sh(printf '{"response":{"dataPath":"stdin:%s"}}' "$(cat)")sh";
  tools.release = "echo \"Release b $(cat)RHEL8_64 NETWORK edition, Patch 8.8.15_P29.\"";
  Install(tools);

  std::string suite = With(std::string(testing::kEmptySuite), R"("morvane_commit":"")",
                           R"("morvane_commit":"stdin:")");
  suite = With(suite, R"("qvel_commit":"")", R"("qvel_commit":"fds:0 1 2 3 ")");
  suite = With(suite, R"("customer":"")", R"("customer":"stdin:")");
  suite = With(suite, R"("dataPath":"")", R"("dataPath":"stdin:")");

  WriteFile("/opt/input.txt", "the-probe-s-own-input");
  for (const char* start : {
           // tarvik's own input holds text: a tool that inherited it instead
           // of /dev/null would read that text.
           "exec tarvik -daily </opt/input.txt",
           // tarvik has no standard input at all, so the descriptors it opens
           // take the lowest numbers, 0 among them.
           "exec tarvik -daily <&-",
       }) {
    const Outcome o = RunThroughShell(start);
    EXPECT_EQ(o.status, 0) << start;
    EXPECT_EQ(o.err, "") << start;
    EXPECT_EQ(o.out, Line(kStore, suite)) << start;
    EXPECT_EQ(SudoCalls(), kCalls) << start;
  }
}

// Address space limited, as a host short of memory would leave it: an
// allocation that fails ends the run with the fatal line, not an abort.
// AddressSanitizer reserves terabytes of address space at its start, so a
// sanitized build cannot run under such a limit.
TEST_F(Daily, AnAllocationThatFailsEndsTheRunWithTheFatalLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address space limit under AddressSanitizer";
#else
  Tools tools;
  tools.version = "grep VmPeak /proc/$PPID/status >/opt/vmpeak; " + Cat("version.json");
  tools.backup = "head -c 1048576 /dev/zero";
  Install(tools);
  const Outcome base = RunThroughShell("exec tarvik -daily");
  ASSERT_EQ(base.status, 0) << base.err;
  std::istringstream in(ReadFile("/opt/vmpeak"));
  std::string label;
  long peak_kib = 0;
  ASSERT_TRUE(in >> label >> peak_kib);
  // Room for what the probe holds before the third answer, not for that
  // answer's 1 MiB.
  const Outcome o =
      RunThroughShell("ulimit -v " + std::to_string(peak_kib + 256) + "; exec tarvik -daily");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FatalMessage(o.err), "out of memory while running the daily report");
#endif
}

// A crash leaves no core file: the probe's memory holds the directory
// password. The first tool (its parent is the probe) sends SIGQUIT, whose
// default action dumps core; a shell killed the same way shows first that
// this machine does write core files where the check looks.
TEST_F(Daily, ACrashLeavesNoCoreFile) {
  const std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "core files do not go to the working directory here: " << pattern;
  }
  const std::filesystem::path dir = "/opt/crash";
  auto cores = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("core", 0) == 0) ++n;
    }
    return n;
  };
  std::filesystem::create_directories(dir);
  const std::string start = "cd " + dir.string() + " && ulimit -c unlimited && ";
  RunThroughShell(start + "sh -c 'kill -QUIT $$'");
  if (cores() == 0) GTEST_SKIP() << "no core file for a process that may dump, either";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  Tools tools;
  tools.version = "kill -QUIT $PPID";
  Install(tools);
  const Outcome o = RunThroughShell(start + "exec tarvik -daily");
  EXPECT_EQ(o.status, 128 + SIGQUIT) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(cores(), 0U);
}

// Started with a standard descriptor closed, the probe opens it on
// /dev/null before anything else, so that its directory connection (opened
// before the tools run) cannot take that number and get the record or a
// log line. The first tool, whose parent is the probe (the stand-in sudo
// hands over to it), notes where the probe's 0, 1 and 2 lead.
TEST_F(Daily, StartedWithAStandardDescriptorClosed) {
  const std::string fds = "/opt/probe-fds";
  Tools tools;
  tools.version =
      "for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd; done >" + fds + "; " + Cat("version.json");
  Install(tools);
  struct Case {
    std::string start;
    std::string fds;  // where 0, 1 and 2 lead
    std::string out;  // what the caller's standard output gets
  };
  const std::string record = Line(kStore, kHealthySuite);
  const Case cases[] = {
      // The record goes to /dev/null: the run succeeds, and the caller, who
      // closed the descriptor, sees nothing.
      {"exec tarvik -daily >&-", "/dev/null\n/dev/null\npipe\n", ""},
      {"exec tarvik -daily 2>&-", "/dev/null\npipe\n/dev/null\n", record},
      {"exec tarvik -daily <&- >&- 2>&-", "/dev/null\n/dev/null\n/dev/null\n", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(fds);
    const Outcome o = RunThroughShell(c.start);
    EXPECT_EQ(o.status, 0) << c.start;
    EXPECT_EQ(o.err, "") << c.start;
    EXPECT_EQ(o.out, c.out) << c.start;
    std::string got = ReadFile(fds);
    // pipe:[inode]: only the kind counts.
    for (std::size_t at = got.find("pipe:["); at != std::string::npos; at = got.find("pipe:[")) {
      got.replace(at, got.find('\n', at) - at, "pipe");
    }
    EXPECT_EQ(got, c.fds) << c.start;
  }
}

// PATH elements that name the working directory (empty or relative ones)
// are passed over: a sudo there, where the scheduler chose to start the
// probe, is never run.
TEST_F(Daily, ASudoInTheWorkingDirectoryIsNotRun) {
  const std::string standin = ReadFile(DirFromEnv("TARVIK_SOURCE_DIR") + "/tests/standins/sudo");
  WriteFile("/opt/cwd/sudo", standin, 0755);
  WriteFile("/opt/cwd/bin/sudo", standin, 0755);
  const std::string bin = DirFromEnv("TARVIK_BINARY_DIR");
  const std::string not_found = "exec: \"sudo\": executable file not found in $PATH";
  for (const std::string& path : {bin + ":", ":" + bin, bin + "::/opt/none", bin + ":.:bin"}) {
    const Outcome o = RunThroughShell("cd /opt/cwd && PATH='" + path + "' exec tarvik -daily");
    EXPECT_EQ(o.status, 1) << path;
    EXPECT_EQ(o.out, "") << path;
    EXPECT_EQ(FatalMessage(o.err), not_found) << path;
    EXPECT_EQ(SudoCalls(), std::vector<std::string>{}) << path;
  }
}

// A scheduler may start the probe with SIGCHLD ignored, which would let the
// kernel reap the tools before their status is read.
TEST_F(Daily, StartedWithChildSignalsIgnored) {
  struct Case {
    std::string backup_end;  // how the last morvctl call ends
    int status;
    std::string message;  // of the fatal line; none when empty
    std::string out;
    std::size_t calls;
  };
  const Case cases[] = {
      {"exit 0", 0, "", Line(kStore, kHealthySuite), 4},
      {"exit 3", 1, "exit status 3", "", 3},
  };
  for (const auto& c : cases) {
    Tools tools;
    tools.backup = Cat("backup.json") + "; " + c.backup_end;
    Install(tools);
    const Outcome o = RunThroughShell("exec env --ignore-signal=CHLD tarvik -daily");
    EXPECT_EQ(o.status, c.status) << c.backup_end;
    EXPECT_EQ(o.err.empty() ? "" : FatalMessage(o.err), c.message) << c.backup_end;
    EXPECT_EQ(o.out, c.out) << c.backup_end;
    EXPECT_EQ(SudoCalls(), FirstCalls(c.calls)) << c.backup_end;
  }
}

}  // namespace
}  // namespace tarvik::testing

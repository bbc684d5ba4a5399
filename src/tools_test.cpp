// Runs the two commands end to end: the sudo stand-in first on PATH, stand-in
// tools under the sandbox's own /opt/zimbra/bin.
#include "tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/harness/testdir.hpp"

namespace tarvik {
namespace {

using testing::EnvGuard;
using testing::TestDir;

// The tool's output; a failed run fails the test.
std::string OutputOf(Result<std::string> r) {
  // The streamed text is evaluated only when the expectation fails, so Fault() is not called on a
  // result that succeeded.
  EXPECT_TRUE(r.Ok()) << r.Fault().text;
  return r.Ok() ? std::move(r).Value() : std::string();
}

// Each test writes shell scripts with Tool, calls the real RunMorvctl or RunZmcontrol, and
// compares the result with what the scripts print and what SudoLog reads back.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the sandbox /opt/zimbra is the host's: never write there.
    const char* in_sandbox = std::getenv("TARVIK_IN_SANDBOX");
    if (in_sandbox == nullptr || std::string(in_sandbox) != "1") {
      // GTEST_SKIP returns from SetUp, so the directory below is not created and the test body
      // does not run.
      GTEST_SKIP() << "needs tests/sandbox for its private /opt";
    }
    const char* src = std::getenv("TARVIK_SOURCE_DIR");
    // Ends SetUp on a null pointer, from which the string on the next line could not be built.
    ASSERT_NE(src, nullptr);
    standins_ = std::string(src) + "/tests/standins";
    path_.emplace("PATH", standins_ + ":/usr/bin:/bin");
    log_.emplace("TARVIK_SUDO_LOG", scratch_.Path() + "/sudo.log");
    std::filesystem::create_directories("/opt/zimbra/bin");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove("/opt/zimbra/bin/morvctl", ignored);
    std::filesystem::remove("/opt/zimbra/bin/zmcontrol", ignored);
  }

  // Writes over an earlier script of the same name, so a test can change a tool between runs. The
  // temporary stream closes at the end of its statement: the script is complete, and no longer
  // open for writing, before it is run.
  static void Tool(const std::string& name, const std::string& body) {
    std::ofstream("/opt/zimbra/bin/" + name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions("/opt/zimbra/bin/" + name, std::filesystem::perms(0755));
  }

  // A log that was never created reads as an empty string.
  [[nodiscard]] std::string SudoLog() const {
    std::ifstream in(scratch_.Path() + "/sudo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  TestDir scratch_;
  std::string standins_;
  // Optional because the values are known only in SetUp. Members are destroyed in reverse order,
  // so both guards go before scratch_, which holds the log file.
  std::optional<EnvGuard> path_, log_;
};

TEST_F(ToolsTest, RunsThroughSudoWithExactArguments) {
  // Brackets around each argument show where one ends and the next begins; "oops" must not reach
  // the result.
  Tool("morvctl", R"(for a in "$@"; do printf '<%s>' "$a"; done; echo oops >&2)");
  Tool(
      "zmcontrol",
      R"(printf 'Release 8.8.15_GA_3869.RHEL7_64_20190918004220 RHEL7_64 FOSS edition, Patch 8.8.15_P15.')");

  const std::string version = OutputOf(RunMorvctl("core", "getVersion"));
  EXPECT_EQ(version, "<--json><core><getVersion>");
  // A space, quotes and a star would be split, stripped or expanded if a shell parsed the command
  // again.
  const std::string blank = OutputOf(RunMorvctl("my module", "get \"it\" *"));
  EXPECT_EQ(blank, "<--json><my module><get \"it\" *>");
  const std::string release = OutputOf(RunZmcontrol("-v"));
  EXPECT_EQ(
      release,
      "Release 8.8.15_GA_3869.RHEL7_64_20190918004220 RHEL7_64 FOSS edition, Patch 8.8.15_P15.");

  EXPECT_EQ(SudoLog(),
            "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][core][getVersion]\n"
            "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][my module][get \"it\" *]\n"
            "[-u][zimbra][/opt/zimbra/bin/zmcontrol][-v]\n");
}

TEST_F(ToolsTest, EmptyOutputAndStdinAtItsEnd) {
  Tool("morvctl", "exit 0");
  // cat returns only once its standard input ends, so "read-all" shows that the tool was not left
  // waiting for input.
  Tool("zmcontrol", "cat; echo read-all");
  EXPECT_EQ(OutputOf(RunMorvctl("backup", "getBackupInfo")), "");
  EXPECT_EQ(OutputOf(RunZmcontrol("-v")), "read-all\n");
}

struct FailureCase {
  const char* label;
  std::string tool_body;
  std::string path;  // PATH for the run; "@" is the stand-ins
  std::string message;
};

// A tool's failure is its status text alone: neither what it printed nor
// its standard error goes into the message.
TEST_F(ToolsTest, AFailureIsTheStatusTextAlone) {
  const FailureCase cases[] = {
      {"exit 3", "echo 'the tool explains' >&2; echo half; exit 3", "@:/usr/bin:/bin",
       "exit status 3"},
      {"killed", "echo dying >&2; kill -KILL $$", "@:/usr/bin:/bin", "signal: killed"},
      {"no sudo on PATH", "exit 0", "/usr/local/nonexistent",
       R"(exec: "sudo": executable file not found in $PATH)"},
      {"empty PATH", "exit 0", "", R"(exec: "sudo": executable file not found in $PATH)"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    Tool("morvctl", c.tool_body);
    Tool("zmcontrol", c.tool_body);
    std::string path = c.path;
    // "@:/usr/bin:/bin" becomes standins_ followed by ":/usr/bin:/bin"; a path without "@" is used
    // as it stands.
    if (std::size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, standins_);
    EnvGuard guard("PATH", path);
    // Both runs finish, morvctl first, before the body checks either; the log's order below rests
    // on this.
    for (const Result<std::string>& r :
         {RunMorvctl("core", "getLicenseInfo"), RunZmcontrol("-v")}) {
      EXPECT_FALSE(r.Ok());
      EXPECT_EQ(r.Fault().text, c.message);
      // RunTool puts the command before the text only for kBound, so these messages carry no such
      // prefix.
      EXPECT_EQ(r.Fault().kind, Failure::Kind::kOther);
    }
  }
  // The two runs that found sudo, and nothing from those that did not.
  std::string started =
      "[-u][zimbra][/opt/zimbra/bin/morvctl][--json][core][getLicenseInfo]\n"
      "[-u][zimbra][/opt/zimbra/bin/zmcontrol][-v]\n";
  EXPECT_EQ(SudoLog(), started + started);
}

TEST_F(ToolsTest, UnsetPathFindsNothing) {
  Tool("morvctl", "exit 0");
  // nullopt stands for no PATH at all, unlike the empty string in the "empty PATH" case; both give
  // the same message.
  EnvGuard guard("PATH", std::nullopt);
  const Result<std::string> r = RunMorvctl("core", "getVersion");
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Fault().text, R"(exec: "sudo": executable file not found in $PATH)");
}

}  // namespace
}  // namespace tarvik

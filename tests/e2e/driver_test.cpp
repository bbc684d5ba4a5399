// The run as a whole: the configuration and the bind come first, then the
// command line, then exactly one of the daily report, the hourly inventory
// and the usage text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "tests/e2e/run.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {
namespace {

class Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    slapd_ = std::make_unique<Slapd>(Fixture("hourly.ldif"));
    // Tools that answer like a healthy host, so that a daily run completes.
    WriteFile("/opt/zimbra/bin/morvctl", "#!/bin/sh\necho '{\"ok\":true,\"response\":{}}'\n", 0755);
    WriteFile("/opt/zimbra/bin/zmcontrol",
              "#!/bin/sh\necho 'Release 8.8.15_GA_3869.RHEL7_64_20190917004220 RHEL7_64 FOSS "
              "edition, Patch 8.8.15_P15.'\n",
              0755);
  }
  static void TearDownTestSuite() { slapd_.reset(); }
  void SetUp() override { WriteConfig(GoodKeys()); }

  static std::unique_ptr<Slapd> slapd_;
};
std::unique_ptr<Slapd> Driver::slapd_;

enum class Printed { kNothing, kHourly, kDaily };

struct CommandLine {
  std::vector<std::string> args;
  int status;
  std::string err;
  Printed printed;
};

TEST_F(Driver, CommandLines) {
  const std::string usage = Usage();
  const CommandLine cases[] = {
      {{}, 1, usage, Printed::kNothing},
      {{"-h"}, 0, usage, Printed::kNothing},
      {{"--help"}, 0, usage, Printed::kNothing},
      {{"-help=no"}, 0, usage, Printed::kNothing},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage, Printed::kNothing},
      {{"-daily=maybe"},
       2,
       "invalid boolean value \"maybe\" for -daily: parse error\n" + usage,
       Printed::kNothing},
      {{"-daily", "-x", "-hourly"},
       2,
       "flag provided but not defined: -x\n" + usage,
       Printed::kNothing},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + usage, Printed::kNothing},
      {{"-hourly=false"}, 1, usage, Printed::kNothing},
      {{"-daily=0"}, 1, usage, Printed::kNothing},
      {{"hourly"}, 1, usage, Printed::kNothing},
      {{"extra", "-hourly"}, 1, usage, Printed::kNothing},
      {{"--", "-hourly"}, 1, usage, Printed::kNothing},
      {{"-hourly"}, 0, "", Printed::kHourly},
      {{"--hourly"}, 0, "", Printed::kHourly},
      {{"-hourly", "extra"}, 0, "", Printed::kHourly},
      {{"-hourly", "false"}, 0, "", Printed::kHourly},
      {{"-hourly=T", "--"}, 0, "", Printed::kHourly},
      {{"-daily"}, 0, "", Printed::kDaily},
      {{"-hourly", "-daily"}, 0, "", Printed::kDaily},
      {{"-daily", "-hourly"}, 0, "", Printed::kDaily},
      {{"-daily=1", "-hourly"}, 0, "", Printed::kDaily},
      {{"-daily=false", "-daily"}, 0, "", Printed::kDaily},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const Outcome o = RunTarvik(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    EXPECT_EQ(o.err, c.err) << label;
    switch (c.printed) {
      case Printed::kNothing:
        EXPECT_EQ(o.out, "") << label;
        break;
      case Printed::kHourly:
        EXPECT_EQ(o.out.rfind("{\"flux_zimbra\":{\"flux_zimbra_ldap\":{\"number_cos\":3,", 0), 0u)
            << label << o.out;
        break;
      case Printed::kDaily:
        EXPECT_EQ(
            o.out.rfind("{\"flux_zimbra\":{\"flux_zimbra_store\":{\"system\":\"RHEL7_64\"", 0), 0u)
            << label << o.out;
        break;
    }
    if (c.printed != Printed::kNothing) {
      EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << label << ": one line, one line feed";
    }
  }
}

// A run whose configuration or bind fails ends with the fatal line before
// the command line is looked at, whatever it asks for. The daily report
// uses neither the configuration nor the directory, yet both come first:
// when either fails, no command runs.
struct Failure {
  std::string what;
  std::function<void()> arrange;
  std::string message;  // exact, or a prefix when it ends in "..."
};

void ExpectMessage(const std::string& err, const std::string& want, const std::string& label) {
  const std::string got = FatalMessage(err);
  if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
    EXPECT_EQ(got.substr(0, want.size() - 3), want.substr(0, want.size() - 3))
        << label << ": " << got;
  } else {
    EXPECT_EQ(got, want) << label;
  }
}

// The peak resident size a run must stay under, well below 64 MB. Under
// AddressSanitizer, whose shadow memory and quarantine multiply the
// probe's own, it is not checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxRssKib = 1L << 40;
#else
constexpr long kMaxRssKib = 48L * 1024;
#endif

TEST_F(Driver, ConfigurationAndBindFailuresComeFirst) {
  const std::string path = "/opt/zimbra/conf/localconfig.xml";
  const std::string sudo_log = "/opt/sudo.log";
  auto without = [](const std::string& key) {
    Keys keys = GoodKeys();
    std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
    return keys;
  };
  const Failure cases[] = {
      {"missing file", [&] { std::filesystem::remove(path); },
       "open " + path + ": no such file or directory"},
      {"a directory",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "read " + path + ": is a directory"},
      // What would block the open, or grow without end, is refused at once.
      {"a FIFO",
       [&] {
         std::filesystem::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       },
       "read " + path + ": not a regular file"},
      {"a link to /dev/zero",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/dev/zero", path);
       },
       "read " + path + ": not a regular file"},
      {"a file of a GiB", [&] { std::filesystem::resize_file(path, std::uintmax_t{1} << 30); },
       "read " + path + ": file too large, over 1 MiB"},
      {"empty file", [] { WriteConfig(""); }, "EOF"},
      {"truncated", [] { WriteConfig("<localconfig>\n  <key name=\"ldap_host\">\n    <val"); },
       "XML syntax error on line 3: unexpected EOF"},
      {"wrong root", [] { WriteConfig("<LocalConfig></LocalConfig>"); },
       "expected element type <localconfig> but have <LocalConfig>"},
      {"nothing listening",
       [] {
         Keys keys = GoodKeys();
         keys[1].second = "127.0.0.3";
         WriteConfig(keys);
       },
       "LDAP Result Code 200 \"Network Error\": ..."},
      {"wrong password",
       [] {
         Keys keys = GoodKeys();
         keys[2].second = "not-the-password";
         WriteConfig(keys);
       },
       "LDAP Result Code 49 \"Invalid Credentials\": "},
      {"no password", [&] { WriteConfig(without("zimbra_ldap_password")); },
       "LDAP Result Code 206 \"Empty password not allowed by the client\": "
       "ldap: empty password not allowed by the client"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-hourly"}, {"-daily"}, {}}) {
      const std::string label = c.what + " " + ::testing::PrintToString(args);
      // Not written through: it may be the FIFO of the case before.
      std::filesystem::remove_all(path);
      WriteConfig(GoodKeys());
      c.arrange();
      std::filesystem::remove(sudo_log);
      const Outcome o = RunTarvik(args, {"TARVIK_SUDO_LOG=" + sudo_log});
      EXPECT_EQ(o.status, 1) << label;
      EXPECT_EQ(o.out, "") << label;
      ExpectMessage(o.err, c.message, label);
      EXPECT_FALSE(std::filesystem::exists(sudo_log)) << label << ": a command ran";
      EXPECT_LT(o.max_rss_kib, kMaxRssKib) << label;
    }
  }
  std::filesystem::remove_all(path);
}

TEST_F(Driver, AWrongPasswordIsNeverShown) {
  Keys keys = GoodKeys();
  keys[2].second = "s3cret-on-the-wire";
  WriteConfig(keys);
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
}

TEST_F(Driver, AMissingDirectoryHostMeansThisMachine) {
  Keys keys = GoodKeys();
  keys.erase(keys.begin() + 1);
  WriteConfig(keys);
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace tarvik::testing

// How large a text may grow on its way from a peer to the record: a server
// name from the directory, each tool's answer, and the record itself are
// bounded, generously next to real data, so that whatever a peer sends the
// run stays well under the hourly unit's 64 MB and the record stays a line
// that a time-series pipeline takes. Past a bound the run ends with one
// line naming what was too large, and prints nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"

namespace tarvik::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;

void Report(const char* name, const Outcome& o) {
  std::printf("%-32s exit %d, %5.2f s, peak RSS %ld KiB\n", name, o.status, o.seconds,
              o.max_rss_kib);
}

TEST(Sizes, ServerNamesFromTheDirectory) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool printed;
  };
  const Case cases[] = {
      {"name of 15 MiB", 15 * kMiB, false},
      {"name of 4 KiB and 1 byte", 4 * kKiB + 1, false},
      {"name of 4 KiB", 4 * kKiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLdap server("long-names", {"--value-bytes", std::to_string(c.bytes)});
    WriteConfigFor(server.Addr());
    const Outcome o = RunTarvik({"-hourly"});
    Report(c.name, o);
    EXPECT_LT(o.max_rss_kib, kMaxRssKib);
    if (c.printed) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_NE(o.out.find("\"name_store_server\":\"" + std::string(c.bytes, 'n') + "\""),
                std::string::npos);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(FatalMessage(o.err),
                "the directory's name for this host's ldap server is over 4 KiB");
    }
  }
}

// The peak of a run against a long diagnostic message: libldap never holds
// one of more than 64 KiB, and what is built from it is cut to 4 KiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kDiagnosticRssKib = kMaxRssKib;
#else
constexpr long kDiagnosticRssKib = 16L * 1024;
#endif

// A directory's diagnostic message, however long, reaches the fatal line
// cut to 4 KiB after its last whole character, and marked; past 64 KiB the
// client refuses the message as it arrives, before libldap holds it, and
// still reports the result's code. fakeldap's message is "a" and then
// U+00E9 (two bytes) repeated, so that the cut falls inside a character.
TEST(Sizes, DiagnosticMessagesFromTheDirectory) {
  std::string kept = "a";
  while (kept.size() + 2 <= 4 * kKiB) kept += "\xc3\xa9";
  auto cut = [&](std::size_t bytes) {
    return kept + "... (" + std::to_string(bytes) + " bytes, cut at 4 KiB)";
  };
  const std::string credentials = "LDAP Result Code 49 \"Invalid Credentials\": ";
  const std::size_t huge = 16 * kMiB - 200;
  struct Case {
    const char* name;
    const char* mode;
    const char* code;
    std::size_t bytes;
    std::string fatal;
  };
  const Case cases[] = {
      {"bind refused, 16 MiB - 200 bytes", "bind-long-diag", "49", huge, credentials + cut(huge)},
      {"bind refused, 64 KiB + 1 byte", "bind-long-diag", "49", 64 * kKiB + 1,
       credentials + cut(64 * kKiB + 1)},
      {"bind refused, 64 KiB", "bind-long-diag", "49", 64 * kKiB, credentials + cut(64 * kKiB)},
      {"bind refused, 4 KiB + 1 byte", "bind-long-diag", "49", 4 * kKiB + 1,
       credentials + cut(4 * kKiB + 1)},
      {"bind refused, 4 KiB", "bind-long-diag", "49", 4 * kKiB, credentials + kept + "a"},
      // Success cannot be read past the text: the message is refused.
      {"bind accepted, 16 MiB - 200 bytes", "bind-long-diag", "0", huge,
       "LDAP Result Code 200 \"Network Error\": a diagnostic message over 64 KiB (" +
           std::to_string(huge) + " bytes) from 127.0.0.2 port 389"},
      {"search failed, 16 MiB - 200 bytes", "long-diag", "1", huge,
       "error: LDAP Result Code 1 \"Operations Error\": " + cut(huge)},
      {"StartTLS refused, 16 MiB - 200 bytes", "starttls-long-diag", "2", huge,
       "LDAP Result Code 200 \"Network Error\": cannot start TLS with 127.0.0.2 port 389: the "
       "server refused StartTLS with code 2 \"Protocol Error\": " +
           cut(huge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLdap server(c.mode, {"--seed", c.code, "--value-bytes", std::to_string(c.bytes)});
    Keys keys = GoodKeys();
    keys[1].second = server.Addr();
    if (std::string_view(c.mode).starts_with("starttls")) {
      keys.emplace_back("ldap_starttls_supported", "1");
    }
    WriteConfig(keys);
    const Outcome o = RunTarvik({"-hourly"});
    Report(c.name, o);
    EXPECT_LT(o.max_rss_kib, kDiagnosticRssKib);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal);
  }
}

// One directory message under the 16 MiB cap whose parts are many and
// small: what libldap and the client would allocate for them grows with
// their number, so each count is capped while the message is read, before
// anything is decoded, and the run ends naming what was too many.
TEST(Sizes, CountsInOneDirectoryMessage) {
  struct Case {
    const char* name;
    const char* mode;
    const char* seed;
    const char* run;  // the probe's mode
    std::string fatal;
  };
  const std::string peer = " from 127.0.0.2 port 389";
  const std::string values =
      "error: LDAP Result Code 200 \"Network Error\": more than 1024 values "
      "of zimbraAccountStatus in one entry" +
      peer;
  const std::string controls =
      "LDAP Result Code 200 \"Network Error\": more than 64 controls in one message" + peer;
  const Case cases[] = {
      {"8 M values in the accounts pass", "many-values", "1", "-hourly", values},
      {"8 M values in a value search", "many-values", "2", "-hourly", values},
      {"3 M controls on a search result", "many-controls", "1", "-hourly", "error: " + controls},
      {"3 M controls on the bind response", "bind-many-controls", "1", "-hourly", controls},
      {"3 M controls on the bind response, daily", "bind-many-controls", "1", "-daily", controls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLdap server(c.mode, {"--seed", c.seed});
    WriteConfigFor(server.Addr());
    const Outcome o = RunTarvik({c.run});
    Report(c.name, o);
    EXPECT_LT(o.max_rss_kib, kMaxRssKib);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal) << o.err;
  }
}

// A shell command printing a JSON answer of bytes in all, whose response
// member named member holds a text of letters.
std::string Answer(const std::string& member, std::size_t bytes) {
  const std::size_t letters = bytes - (member.size() + 20);
  return "printf '{\"response\":{\"" + member + "\":\"'; head -c " + std::to_string(letters) +
         " /dev/zero | tr '\\0' v; printf '\"}}'";
}

// Writes the two tools: morvctl runs version, licence or backup for its
// three questions; zmcontrol -v runs release.
void InstallTools(const std::string& version, const std::string& licence, const std::string& backup,
                  const std::string& release) {
  WriteFile("/opt/zimbra/bin/morvctl",
            "#!/bin/sh\ncase \"$3\" in\ngetVersion) " + version + " ;;\ngetLicenseInfo) " +
                licence + " ;;\ngetBackupInfo) " + backup + " ;;\nesac\n",
            0755);
  WriteFile("/opt/zimbra/bin/zmcontrol", "#!/bin/sh\n" + release + "\n", 0755);
}

const std::string kRelease = "cat '" + FixturePath("daily/release.txt") + "'";
const std::string kSmall = "echo '{\"response\":{}}'";

// A release line of bytes in all, whose third word (the system) takes what
// the others leave.
std::string ReleaseOf(std::size_t bytes) {
  const std::string head = "Release 8.8.15_GA_4177 ";
  const std::string tail = " NETWORK edition, Patch 8.8.15_P29.";
  return "printf '" + head + "'; head -c " + std::to_string(bytes - head.size() - tail.size()) +
         " /dev/zero | tr '\\0' R; printf '" + tail + "'";
}

TEST(Sizes, ToolAnswersAndTheDailyRecord) {
  struct Case {
    const char* name;
    std::string version, licence, backup, release;
    std::string fatal;  // "" when the record is printed
  };
  // Every mode binds first.
  const FakeLdap server("ok");
  WriteConfigFor(server.Addr());
  const std::size_t near_cap = kMiB - 64;
  const Case cases[] = {
      {"answer of 15 MiB", Answer("morvane_version", 15 * kMiB), kSmall, kSmall, kRelease,
       "/opt/zimbra/bin/morvctl --json core getVersion: output over 1 MiB"},
      {"third answer of 1 MiB + 1", kSmall, kSmall, Answer("qvel_version", kMiB + 1), kRelease,
       "/opt/zimbra/bin/morvctl --json backup getBackupInfo: output over 1 MiB"},
      {"release text of 15 MiB", kSmall, kSmall, kSmall, ReleaseOf(15 * kMiB),
       "/opt/zimbra/bin/zmcontrol -v: output over 64 KiB"},
      {"three answers near 1 MiB", Answer("morvane_version", near_cap),
       Answer("morvane_commit", near_cap), Answer("qvel_version", near_cap), kRelease,
       "the daily record is over 1 MiB, not printed"},
      {"one answer of 900 KiB", Answer("morvane_version", 900 * kKiB), kSmall, kSmall, kRelease,
       ""},
      {"release text of 64 KiB", kSmall, kSmall, kSmall, ReleaseOf(64 * kKiB), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallTools(c.version, c.licence, c.backup, c.release);
    const Outcome o = RunTarvik({"-daily"});
    Report(c.name, o);
    EXPECT_LT(o.max_rss_kib, kMaxRssKib);
    if (c.fatal.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_GT(o.out.size(), std::size_t{60} * kKiB);
      EXPECT_LE(o.out.size(), kMiB);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(FatalMessage(o.err), c.fatal);
    }
  }
}

}  // namespace
}  // namespace tarvik::testing

// The parts of the setup check that read text: node_exporter's command line,
// which fix a failed bind gets, and the report's shape. The checks
// themselves run against real files, a real directory server, sudo's
// stand-in and a real node_exporter in tests/e2e/setupcheck_test.cpp.
#include "companion/setupcheck.hpp"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(SetupCheck, NodeExporterCommandLines) {
  struct Case {
    std::vector<std::string> argv;
    bool enabled;
    std::optional<std::string> directory;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/prometheus-node-exporter"}, true, std::nullopt},
      {{"node_exporter", "--collector.textfile.directory=/srv/prom"}, true, "/srv/prom"},
      {{"node_exporter", "--collector.textfile.directory", "/srv/prom"}, true, "/srv/prom"},
      {{"node_exporter", "--collector.textfile.directory=/a", "--collector.textfile.directory=/b"},
       true,
       "/b"},
      {{"node_exporter", "--collector.textfile.directory="}, true, ""},
      {{"node_exporter", "--no-collector.textfile"}, false, std::nullopt},
      {{"node_exporter", "--no-collector.textfile", "--collector.textfile"}, true, std::nullopt},
      {{"node_exporter", "--collector.disable-defaults"}, false, std::nullopt},
      {{"node_exporter", "--collector.disable-defaults", "--collector.textfile"},
       true,
       std::nullopt},
      {{"node_exporter", "--", "--collector.textfile.directory=/x"}, true, std::nullopt},
      // A flag that only begins like the directory flag is another flag.
      {{"node_exporter", "--collector.textfile.directoryx=/x"}, true, std::nullopt},
      // The directory flag last, with no value: nothing to take.
      {{"node_exporter", "--collector.textfile.directory"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const TextfileCollector got = ParseNodeExporterArgs(c.argv);
    std::string line;
    for (const std::string& a : c.argv) line += a + " ";
    EXPECT_EQ(got.enabled, c.enabled) << line;
    EXPECT_EQ(got.directory, c.directory) << line;
  }
}

TEST(SetupCheck, BindFixFollowsTheFailure) {
  struct Case {
    std::string failure;
    std::string fix_part;
  };
  const std::vector<Case> cases = {
      {R"(LDAP Result Code 49 "Invalid Credentials": )", "zmldappasswd"},
      {"LDAP Result Code 200 \"Network Error\": cannot connect to ldap.example.com port 389 "
       "(192.0.2.1): connection refused",
       "ldap start"},
      {"LDAP Result Code 200 \"Network Error\": cannot connect to ldap.example.com port 389: "
       "cannot resolve the name: name or service not known",
       "getent hosts ldap.example.com"},
      {R"(LDAP Result Code 52 "Unavailable": )", "zmcontrol status"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(BindFix(c.failure, "ldap.example.com").find(c.fix_part), std::string::npos)
        << c.failure;
  }
}

TEST(SetupCheck, SudoFixFollowsWhatSudoSaid) {
  EXPECT_EQ(SudoFix("sudo: a password is required", "/usr/share/tarvik/sudoers"),
            "sudo visudo -c -f /usr/share/tarvik/sudoers && "
            "sudo install -m 0440 /usr/share/tarvik/sudoers /etc/sudoers.d/tarvik");
  EXPECT_EQ(SudoFix("", "/usr/share/tarvik/sudoers").rfind("sudo visudo -c -f ", 0), 0U);
  EXPECT_NE(SudoFix("sudo: unknown user zimbra", "/usr/share/tarvik/sudoers")
                .find("install the mail server"),
            std::string::npos);
}

TEST(SetupCheck, ReportShowsEachFailureWithItsFix) {
  EXPECT_EQ(FormatSetupCheck({{"a holds", true, "", ""}, {"b holds", true, "", ""}}),
            "ok   a holds\nok   b holds\nall 2 checks pass\n");
  EXPECT_EQ(
      FormatSetupCheck({{"a holds", true, "", ""}, {"b holds", false, "it does not", "do x"}}),
      "ok   a holds\n"
      "FAIL b holds: it does not\n"
      "     fix: do x\n"
      "1 of 2 checks fail\n");
}

}  // namespace
}  // namespace tarvik

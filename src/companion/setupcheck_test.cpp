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

// The fix follows the failure's kind and code, never its wording: the text
// here says one thing and the kind another.
TEST(SetupCheck, BindFixFollowsTheFailure) {
  using K = Failure::Kind;
  // Plain fields, the Failure built in the loop: a table of Failures with
  // their strings trips g++ 12's -Wmaybe-uninitialized at -O3.
  struct Case {
    const char* text;
    K kind;
    int code;
    const char* fix_part;
  };
  const Case cases[] = {
      {R"(LDAP Result Code 49 "Invalid Credentials": )", K::kLdap, 49, "zmldappasswd"},
      {"cannot resolve the name", K::kLdap, 49, "zmldappasswd"},
      {"LDAP Result Code 200 \"Network Error\": cannot connect to ldap.example.com port 389 "
       "(192.0.2.1): connection refused",
       K::kUnreachable, 200, "ldap start"},
      {"LDAP Result Code 49 ", K::kUnresolved, 200, "getent hosts ldap.example.com"},
      {R"(LDAP Result Code 52 "Unavailable": )", K::kLdap, 52, "zmcontrol status"},
      {"LDAP Result Code 49 ", K::kOther, 0, "zmcontrol status"},
  };
  for (const Case& c : cases) {
    const Failure failure{c.text, c.kind, 0, c.code};
    EXPECT_NE(BindFix(failure, "ldap.example.com").find(c.fix_part), std::string::npos) << c.text;
  }
}

TEST(SetupCheck, SudoFixFollowsHowSudoFailed) {
  EXPECT_EQ(SudoFix(Failure{"exit status 1"}, "/usr/share/tarvik/sudoers"),
            "sudo visudo -c -f /usr/share/tarvik/sudoers && "
            "sudo install -m 0440 /usr/share/tarvik/sudoers /etc/sudoers.d/tarvik");
  const std::string hung = SudoFix(Failure{"still running after 5 seconds", Failure::Kind::kBound},
                                   "/usr/share/tarvik/sudoers");
  EXPECT_NE(hung.find("find what sudo waits for"), std::string::npos) << hung;
  EXPECT_EQ(hung.find("visudo"), std::string::npos) << hung;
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
  EXPECT_EQ(FormatItem({"c ends well", false, "exit status 1", "look", {"one", "two"}}),
            "FAIL c ends well: exit status 1\n"
            "     stderr: one\n"
            "     stderr: two\n"
            "     fix: look\n");
}

// Texts from outside cannot start a line of their own, nor reach the
// terminal as control sequences, in any field.
TEST(SetupCheck, ReportEscapesWhatCameFromOutside) {
  const std::string forged = "x\r\n     fix: rm -rf /\x1b[2J\x1b]0;t\x07";
  const std::string shown = R"(x\r\n     fix: rm -rf /\x1b[2J\x1b]0;t\x07)";
  const std::string report =
      FormatItem({"w " + forged, false, "y " + forged, "z " + forged, {"s " + forged}});
  EXPECT_EQ(report, "FAIL w " + shown + ": y " + shown + "\n     stderr: s " + shown +
                        "\n     fix: z " + shown + "\n");
  EXPECT_EQ(FormatItem({forged, true, "", ""}), "ok   " + shown + "\n");
}

}  // namespace
}  // namespace tarvik

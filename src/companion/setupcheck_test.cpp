// The parts of the setup check that read text (which fix a failure gets, the
// report's shape and escaping) and the Zabbix route's items against a
// loopback port. The checks themselves run against real files, a real
// directory server, sudo's stand-in and a real node_exporter in
// tests/e2e/setupcheck_test.cpp; node_exporter's item in collector_test.cpp.
#include "companion/setupcheck.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/harness/testdir.hpp"

namespace tarvik {
namespace {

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

// A port of the loopback that takes connections, for as long as it lives.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::string& Port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

TEST(SetupCheck, ZabbixRouteItems) {
  testing::TestDir dir;
  const std::string bin = dir.Mkdir("bin");
  dir.Script("bin/zabbix_sender", "exit 0");
  const std::string config = dir.Path() + "/zabbix_sender.conf";
  const Listener server;
  // A port that nothing listens on: one that was just given back.
  const std::string closed = Listener().Port();
  struct Case {
    const char* label;
    std::string path_var;               // PATH for the sender's lookup
    std::optional<std::string> config;  // std::nullopt: no file
    // The items' what (after the first) and why, "" for a passing one.
    std::vector<std::pair<std::string, std::string>> want;
  };
  const std::string read = "it may read the Zabbix sender configuration " + config;
  const std::string local = "the Zabbix server 127.0.0.1 port ";
  const std::vector<Case> cases = {
      {"all in order",
       bin,
       "# a comment\nServerActive = 127.0.0.1:" + server.Port() + "\n",
       {{read, ""}, {local + server.Port() + " takes a connection", ""}}},
      {"the first of several servers",
       bin,
       "ServerActive=127.0.0.1:" + server.Port() + ",192.0.2.1;192.0.2.2\n",
       {{read, ""}, {local + server.Port() + " takes a connection", ""}}},
      {"a server that is not listening",
       bin,
       "ServerActive=127.0.0.1:" + closed + "\n",
       {{read, ""}, {local + closed + " takes a connection", "connect: connection refused"}}},
      {"an address in brackets",
       bin,
       "ServerActive=[127.0.0.1]:" + closed + "\n",
       {{read, ""}, {local + closed + " takes a connection", "connect: connection refused"}}},
      {"a name that does not resolve",
       bin,
       "ServerActive=nosuch.invalid\n",
       {{read, ""},
        {"the Zabbix server nosuch.invalid port 10051 takes a connection",
         "cannot resolve the name: "}}},
      {"a key file that tarvik may not read",
       bin,
       "ServerActive=127.0.0.1:" + server.Port() + "\nTLSConnect=psk\nTLSPSKFile=" + dir.Path() +
           "/no.psk\n",
       {{read, "TLSPSKFile=" + dir.Path() + "/no.psk: no such file or directory"}}},
      {"a key file that it may read",
       bin,
       "ServerActive=127.0.0.1:" + server.Port() + "\nTLSPSKFile=" + config + "\n",
       {{read, ""}, {local + server.Port() + " takes a connection", ""}}},
      {"no server named",
       bin,
       "# ServerActive=zabbix.example.net\nHostname=x\n",
       {{read, "it names no server (ServerActive=)"}}},
      {"no configuration",
       bin,
       std::nullopt,
       {{read, "open " + config + ": no such file or directory"}}},
      {"no sender",
       dir.Path() + "/nowhere",
       "ServerActive=127.0.0.1:" + server.Port() + "\n",
       {{read, ""}, {local + server.Port() + " takes a connection", ""}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(config);
    if (c.config) dir.Write("zabbix_sender.conf", *c.config, 0644);
    const testing::EnvGuard path("PATH", c.path_var.c_str());
    const std::vector<CheckItem> items = CheckZabbix(config);
    ASSERT_EQ(items.size(), c.want.size() + 1) << c.label;
    EXPECT_EQ(items[0].what, "zabbix_sender is installed") << c.label;
    EXPECT_EQ(items[0].ok, c.path_var == bin) << c.label << ": " << items[0].why;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& [what, why] = c.want[i];
      const CheckItem& got = items[i + 1];
      EXPECT_EQ(got.what, what) << c.label;
      EXPECT_EQ(got.ok, why.empty()) << c.label << ": " << got.why;
      EXPECT_EQ(got.why.substr(0, why.size()), why) << c.label;
      EXPECT_EQ(got.fix.empty(), got.ok) << c.label << ": " << got.fix;
    }
  }
}

}  // namespace
}  // namespace tarvik

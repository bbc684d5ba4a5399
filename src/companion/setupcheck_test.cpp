// The parts of the setup check that read text: node_exporter's command line,
// which fix a failed bind gets, and the report's shape. The checks
// themselves run against real files, a real directory server, sudo's
// stand-in and a real node_exporter in tests/e2e/setupcheck_test.cpp.
#include "companion/setupcheck.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/harness/testdir.hpp"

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

// A process table of the test's making: for each process its command
// line, its credentials, its control group and, where the check may see
// it, its executable; and a systemctl that shows the unit settings given.
class CollectorTable : public ::testing::Test {
 protected:
  struct Process {
    std::vector<std::string> argv;
    std::string exe;  // "" for another user's, whose link cannot be read
    std::string cgroup = "0::/user.slice/session-1.scope\n";
    std::string uid = "4242";
    std::string cap_eff = "0000000000000000";
  };

  void SetUp() override {
    chmod(dir_.Path().c_str(), 0755);  // mkdtemp makes it 0700
    places_.proc = dir_.Mkdir("proc");
    places_.textfile_dir = dir_.Mkdir("srv/textfile");
    places_.systemctl = dir_.Script("systemctl", "cat " + dir_.Path() + "/show");
    Show("");
  }

  void Add(const std::string& pid, const Process& p) const {
    std::string cmdline;
    for (const std::string& a : p.argv) cmdline += a + '\0';
    dir_.Write("proc/" + pid + "/cmdline", cmdline, 0644);
    dir_.Write("proc/" + pid + "/cgroup", p.cgroup, 0644);
    dir_.Write("proc/" + pid + "/status",
               "Name:\tx\nUid:\t" + p.uid + "\t" + p.uid + "\t" + p.uid + "\t" + p.uid +
                   "\nGid:\t4242\t4242\t4242\t4242\nGroups:\t\nCapEff:\t" + p.cap_eff + "\n",
               0644);
    if (!p.exe.empty()) {
      std::filesystem::create_symlink(p.exe, dir_.Path() + "/proc/" + pid + "/exe");
    }
  }

  void Show(const std::string& properties) const { dir_.Write("show", properties, 0644); }

  testing::TestDir dir_;
  SetupPlaces places_;
};

// The kernel's POSIX ACL, in its extended attribute's form: the owner rwx,
// the user 4242 r-x, the owning group and others nothing.
bool GrantReadTo4242(const std::string& path) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 7, 0xffffffff},
                           {0x02, 5, 4242},
                           {0x04, 0, 0xffffffff},
                           {0x10, 5, 0xffffffff},
                           {0x20, 0, 0xffffffff}};
  std::string value(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  for (const Entry& e : entries) {
    char raw[8];
    std::memcpy(raw, &e.tag, 2);
    std::memcpy(raw + 2, &e.perm, 2);
    std::memcpy(raw + 4, &e.id, 4);
    value.append(raw, sizeof raw);
  }
  return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

TEST_F(CollectorTable, TellsNodeExporterByWhatItRunsAndWhetherItCanRead) {
  const std::string dir = places_.textfile_dir;
  const std::string parent = dir_.Path() + "/srv";
  const std::string flag = "--collector.textfile.directory=" + dir;
  const std::string debian = "/usr/bin/prometheus-node-exporter";
  const std::string unit = "0::/system.slice/prometheus-node-exporter.service\n";
  const std::string runs_debian =
      "MainPID=100\nExecStart={ path=/usr/bin/prometheus-node-exporter ; "
      "argv[]=/usr/bin/prometheus-node-exporter $ARGS ; ignore_errors=no }\n";
  struct Case {
    const char* label;
    std::function<void()> arrange;
    // "" for a passing item; else the start of why, and a part of the fix.
    std::string why;
    std::string fix = "";
  };
  const std::vector<Case> cases = {
      {"its executable is node_exporter",
       [&] {
         Add("100", {{"node_exporter", flag}, "/opt/bin/node_exporter"});
       },
       ""},
      {"another program that calls itself node_exporter",
       [&] {
         Add("100", {{"node_exporter", flag}, "/usr/bin/bash"});
       },
       "no node_exporter is running: pid 100 calls itself node_exporter but runs /usr/bin/bash",
       "systemctl enable --now prometheus-node-exporter"},
      {"an impostor does not hide the real one's reason",
       [&] {
         Add("100", {{"node_exporter", flag}, "/usr/bin/bash"});
         Add("200", {{debian}, debian});
       },
       "node_exporter (pid 200) reads /var/lib/prometheus/node-exporter",
       "ARGS=\"--collector.textfile.directory=" + dir + "\""},
      {"another user's process outside any unit cannot be told",
       [&] {
         Add("100", {{"node_exporter", flag}, ""});
       },
       "no node_exporter is running: pid 100 calls itself node_exporter, but neither its "
       "executable",
       "systemctl enable --now prometheus-node-exporter"},
      {"another user's process that its unit runs",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show(runs_debian);
       },
       ""},
      {"another user's process in a unit that runs something else",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show("MainPID=100\nExecStart={ path=/usr/bin/python3 ; argv[]=/usr/bin/python3 x }\n");
       },
       "no node_exporter is running: pid 100 calls itself /usr/bin/prometheus-node-exporter but "
       "its unit prometheus-node-exporter.service runs /usr/bin/python3"},
      {"another user's process that is not its unit's main one",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show("MainPID=7\nExecStart={ path=/usr/bin/prometheus-node-exporter ; }\n");
       },
       "no node_exporter is running: pid 100 calls itself"},
      {"its unit hides the directory",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show(runs_debian + "InaccessiblePaths=-" + parent + "\n");
       },
       "node_exporter (pid 100) reads " + dir +
           ", which its unit prometheus-node-exporter.service hides from it "
           "(InaccessiblePaths=" +
           parent + ")",
       "sudo systemctl edit prometheus-node-exporter.service"},
      {"its unit keeps a /tmp of its own",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show(runs_debian + "PrivateTmp=yes\n");
       },
       dir.rfind("/tmp/", 0) == 0 ? "node_exporter (pid 100) reads " + dir + ", which its unit"
                                  : ""},
      {"its user may not read the directory",
       [&] {
         Add("100", {{"node_exporter", flag}, "/usr/bin/node_exporter"});
         chmod(dir.c_str(), 0700);
       },
       "node_exporter (pid 100) reads " + dir + ", but its user (uid 4242) may not read " + dir,
       "sudo setfacl -m u:4242:rx " + dir},
      {"its user may not search a directory on the way",
       [&] {
         Add("100", {{"node_exporter", flag}, "/usr/bin/node_exporter"});
         chmod(parent.c_str(), 0700);
       },
       "node_exporter (pid 100) reads " + dir + ", but its user (uid 4242) may not search " +
           parent,
       "sudo setfacl -m u:4242:x " + parent},
      {"a capability to read anything",
       [&] {
         Process p{{"node_exporter", flag}, "/usr/bin/node_exporter"};
         p.cap_eff = "0000000000000004";
         Add("100", p);
         chmod(dir.c_str(), 0700);
       },
       ""},
      {"the directory is not there",
       [&] {
         Add("100", {{"node_exporter", flag}, "/usr/bin/node_exporter"});
         std::filesystem::remove(dir);
       },
       "node_exporter (pid 100) reads " + dir + ", which is not a directory here",
       "the fix for writing in " + dir},
      {"its collector off",
       [&] {
         Add("100", {{"node_exporter", flag, "--no-collector.textfile"}, "/x/node_exporter"});
       },
       "node_exporter (pid 100) runs without its textfile collector",
       "take --no-collector.textfile out of ARGS"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(places_.proc);
    std::filesystem::create_directories(places_.proc);
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0755);
    chmod(parent.c_str(), 0755);
    Show("");
    c.arrange();
    const CheckItem item = CheckCollector(places_);
    EXPECT_EQ(item.what, "node_exporter's textfile collector reads " + dir) << c.label;
    EXPECT_EQ(item.ok, c.why.empty()) << c.label << ": " << item.why;
    EXPECT_EQ(item.why.substr(0, c.why.size()), c.why) << c.label;
    EXPECT_NE(item.fix.find(c.fix), std::string::npos) << c.label << ": " << item.fix;
  }

  // An access control list that lets the user read what the mode does not.
  chmod(dir.c_str(), 0700);
  if (!GrantReadTo4242(dir)) GTEST_SKIP() << "no POSIX ACLs on " << dir;
  std::filesystem::remove_all(places_.proc);
  Add("100", {{"node_exporter", flag}, "/usr/bin/node_exporter"});
  EXPECT_TRUE(CheckCollector(places_).ok) << CheckCollector(places_).why;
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

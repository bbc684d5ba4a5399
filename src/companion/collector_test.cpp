// node_exporter's item against a process table of the test's making: which
// process is node_exporter, by what it runs, and whether it may read the
// directory, by its credentials, the directory's mode and ACL, and its
// unit's sandbox.
#include "companion/collector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/harness/testdir.hpp"

namespace tarvik {
namespace {

// Checks both fields of the result for each command line, so a case pins the switch and the
// directory together. std::nullopt and "" are different answers: the flag missing, against the
// flag given with an empty value.
TEST(Collector, NodeExporterCommandLines) {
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
    // The joined arguments serve as the failure message, since these cases have no label of their
    // own.
    std::string line;
    for (const std::string& a : c.argv) line += a + " ";
    EXPECT_EQ(got.enabled, c.enabled) << line;
    EXPECT_EQ(got.directory, c.directory) << line;
  }
}

// A process table of the test's making: for each process its command
// line, its credentials, its control group and, where the check may see
// it, its executable; and a systemctl that shows the unit settings given.
class CollectorTable : public ::testing::Test {
 protected:
  // The defaults describe a process of user 4242 in a login session, with no service unit and no
  // capabilities. The cases fill the members by position, so their order matters:
  // {{"node_exporter", flag}, "/opt/bin/node_exporter"} sets argv and exe and leaves the rest.
  struct Process {
    std::vector<std::string> argv;
    std::string exe;  // "" for another user's, whose link cannot be read
    std::string cgroup = "0::/user.slice/session-1.scope\n";
    std::string uid = "4242";
    std::string cap_eff = "0000000000000000";
  };

  void SetUp() override {
    // User 4242 must be able to search the test's root, or the cases about permissions would fail
    // there and not at the directory they mean.
    chmod(dir_.Path().c_str(), 0755);  // mkdtemp makes it 0700
    table_.proc = dir_.Mkdir("proc");
    dir_path_ = dir_.Mkdir("srv/textfile");
    // This systemctl ignores its arguments and prints the file that Show() last wrote, so the
    // answer is the same whichever unit is asked about.
    table_.systemctl = dir_.Script("systemctl", "cat " + dir_.Path() + "/show");
    // The file has to exist for cat to succeed; empty, it answers with no properties.
    Show("");
  }

  void Add(const std::string& pid, const Process& p) const {
    std::string cmdline;
    // The kernel ends each argument in cmdline with a NUL byte, so {"a", "b"} becomes the four
    // bytes a, NUL, b, NUL.
    for (const std::string& a : p.argv) cmdline += a + '\0';
    dir_.Write("proc/" + pid + "/cmdline", cmdline, 0644);
    dir_.Write("proc/" + pid + "/cgroup", p.cgroup, 0644);
    // The four numbers on the Uid line are the real, effective, saved and file system ids, the
    // same here. The group is 4242 with no supplementary groups, so in a directory of the test's
    // own user and group the process gets what the mode grants to others.
    dir_.Write("proc/" + pid + "/status",
               "Name:\tx\nUid:\t" + p.uid + "\t" + p.uid + "\t" + p.uid + "\t" + p.uid +
                   "\nGid:\t4242\t4242\t4242\t4242\nGroups:\t\nCapEff:\t" + p.cap_eff + "\n",
               0644);
    // A symlink needs no existing target, so a case may name a program that is not installed. An
    // empty exe leaves the link out, which stands for one that cannot be read.
    if (!p.exe.empty()) {
      std::filesystem::create_symlink(p.exe, dir_.Path() + "/proc/" + pid + "/exe");
    }
  }

  void Show(const std::string& properties) const { dir_.Write("show", properties, 0644); }

  testing::TestDir dir_;
  ProcessTable table_;
  std::string dir_path_;  // the textfile directory
};

// The kernel's POSIX ACL, in its extended attribute's form: the owner rwx,
// the user 4242 r-x, the owning group and others nothing.
bool GrantReadTo4242(const std::string& path) {
  // Mirrors an entry's eight bytes: two for the tag, two for the permission bits, four for the id.
  // The id counts for the named user alone; the other entries carry the undefined id 0xffffffff.
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  // The kernel wants this order: owner, named user, owning group, mask, others. A named user makes
  // the mask entry necessary, and its 5 (r-x) is the ceiling for what that user gets.
  const Entry entries[] = {{0x01, 7, 0xffffffff},
                           {0x02, 5, 4242},
                           {0x04, 0, 0xffffffff},
                           {0x10, 5, 0xffffffff},
                           {0x20, 0, 0xffffffff}};
  // A four-byte version comes first, then the entries: 4 + 5 * 8 = 44 bytes.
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
  // Fails where the file system keeps no POSIX ACLs; the caller turns that into a skip.
  return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Runs CheckCollector on a fresh table per case. The access control list is tried after the loop,
// because GTEST_SKIP leaves the test at once and would otherwise cut the table short.
TEST_F(CollectorTable, TellsNodeExporterByWhatItRunsAndWhetherItCanRead) {
  const std::string dir = dir_path_;
  const std::string parent = dir_.Path() + "/srv";
  const std::string flag = "--collector.textfile.directory=" + dir;
  const std::string debian = "/usr/bin/prometheus-node-exporter";
  const std::string unit = "0::/system.slice/prometheus-node-exporter.service\n";
  // MainPID is 100 because the cases that use this text add their process as pid 100: the main
  // process and the program both have to match.
  const std::string runs_debian =
      "MainPID=100\nExecStart={ path=/usr/bin/prometheus-node-exporter ; "
      "argv[]=/usr/bin/prometheus-node-exporter $ARGS ; ignore_errors=no }\n";
  struct Case {
    const char* label;
    // Called once the loop has put the table and the modes back, so a case states just what
    // differs from an empty table and a 0755 directory.
    std::function<void()> arrange;
    // "" for a passing item; else the start of why, and a part of the fix.
    std::string why;
    // An empty fix matches whatever item.fix holds, since searching for "" finds it at 0.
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
         // Pid 200 has no directory flag, so its Debian executable makes it read
         // kDebianTextfileDir and not dir. That is the reason to report, although the flag that
         // names dir is the impostor's.
         Add("100", {{"node_exporter", flag}, "/usr/bin/bash"});
         Add("200", {{debian}, debian});
       },
       "node_exporter (pid 200) reads /var/lib/prometheus/node-exporter",
       "ARGS=\"--collector.textfile.directory=" + dir + "\""},
      {"another user's process outside any unit cannot be told",
       [&] {
         // Both sources fail here: there is no exe link, and the control group ends in a session
         // scope, not a service.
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
      {"another user's process that its unit runs, on the older hierarchies",
       [&] {
         // The older layout has one line per hierarchy, with its controllers or its name in the
         // middle field, where the unified one has a single line starting with 0::.
         Add("100", {{debian, flag},
                     "",
                     "12:pids:/system.slice/prometheus-node-exporter.service\n"
                     "1:name=systemd:/system.slice/prometheus-node-exporter.service\n"});
         Show(runs_debian);
       },
       ""},
      {"another user's process in a user's unit of the same name",
       [&] {
         // The path ends in the same unit name, but under user 1000's own service manager. The
         // settings shown describe the system's unit, so their matching proves nothing about this
         // process.
         Add("100", {{debian, flag},
                     "",
                     "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                     "prometheus-node-exporter.service\n"});
         Show(runs_debian);
       },
       "no node_exporter is running: pid 100 calls itself /usr/bin/prometheus-node-exporter, but "
       "neither"},
      {"another user's process in a unit that runs something else",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         Show("MainPID=100\nExecStart={ path=/usr/bin/python3 ; argv[]=/usr/bin/python3 x }\n");
       },
       "no node_exporter is running: pid 100 calls itself /usr/bin/prometheus-node-exporter but "
       "its unit prometheus-node-exporter.service runs /usr/bin/python3"},
      {"another user's process that is not its unit's main one",
       [&] {
         // The program matches, but the unit's main process is 7 and this one is 100, so the
         // unit's program does not say what this process runs.
         Add("100", {{debian, flag}, "", unit});
         Show("MainPID=7\nExecStart={ path=/usr/bin/prometheus-node-exporter ; }\n");
       },
       "no node_exporter is running: pid 100 calls itself"},
      {"its unit hides the directory",
       [&] {
         Add("100", {{debian, flag}, "", unit});
         // In systemd the leading - lets the path be missing and is not part of it, so the reason
         // names the path without it. Hiding the parent hides the textfile directory below it.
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
         // The outcome depends on where the test directory lies: under /tmp the unit sees a
         // different /tmp and the item fails, elsewhere it passes.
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
         // The textfile directory itself stays 0755. The missing search permission one level up is
         // enough to fail, and the fix asks for x there, not rx.
         chmod(parent.c_str(), 0700);
       },
       "node_exporter (pid 100) reads " + dir + ", but its user (uid 4242) may not search " +
           parent,
       "sudo setfacl -m u:4242:x " + parent},
      {"a capability to read anything",
       [&] {
         Process p{{"node_exporter", flag}, "/usr/bin/node_exporter"};
         // Bit 2 of the mask (1 << 2 = 4) is CAP_DAC_READ_SEARCH, which lets a process read and
         // search directories whatever their mode, so the 0700 below does not stop it.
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
         // The directory flag is right but of no use with the collector off, so the reason has to
         // be the switch.
         Add("100", {{"node_exporter", flag, "--no-collector.textfile"}, "/x/node_exporter"});
       },
       "node_exporter (pid 100) runs without its textfile collector",
       "take --no-collector.textfile out of ARGS"},
  };
  for (const Case& c : cases) {
    // What a case leaves behind would leak into the next: its processes, whose exe link
    // create_symlink would refuse to make again, a removed directory, narrowed modes and unit
    // settings. The directory is made again before its mode is set, since one case deletes it.
    std::filesystem::remove_all(table_.proc);
    std::filesystem::create_directories(table_.proc);
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0755);
    chmod(parent.c_str(), 0755);
    Show("");
    c.arrange();
    const CheckItem item = CheckCollector(dir, table_);
    EXPECT_EQ(item.what, "node_exporter's textfile collector reads " + dir) << c.label;
    EXPECT_EQ(item.ok, c.why.empty()) << c.label << ": " << item.why;
    EXPECT_EQ(item.why.substr(0, c.why.size()), c.why) << c.label;
    EXPECT_NE(item.fix.find(c.fix), std::string::npos) << c.label << ": " << item.fix;
  }

  // An access control list that lets the user read what the mode does not.
  chmod(dir.c_str(), 0700);
  // Has to follow the chmod: once the list is in place, chmod 0700 would set its mask to nothing
  // and take the named user's access away.
  if (!GrantReadTo4242(dir)) GTEST_SKIP() << "no POSIX ACLs on " << dir;
  std::filesystem::remove_all(table_.proc);
  Add("100", {{"node_exporter", flag}, "/usr/bin/node_exporter"});
  EXPECT_TRUE(CheckCollector(dir, table_).ok) << CheckCollector(dir, table_).why;
}

}  // namespace
}  // namespace tarvik

#include "companion/setupcheck.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/limits.hpp"
#include "base/oserr.hpp"
#include "base/wipe.hpp"
#include "bind.hpp"
#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"
#include "process/lookpath.hpp"
#include "process/process.hpp"
#include "tools.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kDefaults = "/etc/default/prometheus-node-exporter";
constexpr std::string_view kRestart = "sudo systemctl restart prometheus-node-exporter";

CheckItem Pass(std::string what) {
  return CheckItem{std::move(what), true, "", ""};
}

CheckItem Fail(std::string what, std::string why, std::string fix) {
  return CheckItem{std::move(what), false, std::move(why), std::move(fix)};
}

std::chrono::milliseconds ItemTime() {
  return limits::Shortened(kItemTimeVariable, kItemTime);
}

std::string NoAnswer() {
  return "no answer within " + limits::DurationText(ItemTime());
}

// --- Items checked in a child of their own, so that each ends in time ---

// An item's fields, each as its length, a colon and its bytes.
std::string Encoded(const CheckItem& item) {
  std::string out(item.ok ? "1" : "0");
  for (const std::string* field : {&item.what, &item.why, &item.fix}) {
    out += std::to_string(field->size()) + ":" + *field;
  }
  return out;
}

std::optional<CheckItem> Decoded(std::string_view in) {
  if (in.empty()) return std::nullopt;
  CheckItem item;
  item.ok = in[0] == '1';
  in.remove_prefix(1);
  for (std::string* field : {&item.what, &item.why, &item.fix}) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t n = 0;
    for (const char c : in.substr(0, colon)) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > in.size() - colon - 1) return std::nullopt;
    *field = std::string(in.substr(colon + 1, n));
    in.remove_prefix(colon + 1 + n);
  }
  return item;
}

// check's item, worked out in a child process that is killed once the
// item's time is up: a name service, a directory server or a file system
// that does not answer cannot hold the check, whatever call it blocks in.
// late is the item then, its why saying so. check must start no process of
// its own, which the kill would leave behind.
CheckItem Within(const std::function<CheckItem()>& check, CheckItem late) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return check();
  Fd in(fds[0]);
  Fd out(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) return check();
  if (pid == 0) {
    in.Reset();
    try {
      (void)WriteAll(out.Get(), Encoded(check()), "the check's pipe");
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  out.Reset();
  const auto deadline = std::chrono::steady_clock::now() + ItemTime();
  std::string got;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{in.Get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = read(in.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!ended) kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return late;
  if (std::optional<CheckItem> item = Decoded(got)) return std::move(*item);
  return Fail(std::move(late.what), "the check of this item ended without an answer",
              std::move(late.fix));
}

// The fix for a user or group database that does not answer.
std::string NameServiceFix(std::string_view name) {
  return "find what the user and group databases wait for (getent group " + std::string(name) +
         "; their sources in /etc/nsswitch.conf)";
}

// --- The user and its groups ---

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "uid " + std::to_string(geteuid());
}

CheckItem CheckUser() {
  const std::string what = "runs as the user " + std::string(kProbeUser);
  return Within(
      [&] {
        const std::string user = UserName();
        if (user == kProbeUser) return Pass(what);
        return Fail(what, "runs as " + user + ", whose rights are not the probe's",
                    "sudo -u " + std::string(kProbeUser) + " tarvik-textfile check");
      },
      Fail(what, "the user database: " + NoAnswer(), NameServiceFix(kProbeUser)));
}

// Whether user is a member of gid, primary or supplementary, in the group
// database.
bool InGroup(const passwd& pw, gid_t gid) {
  int n = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<std::size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) n = 0;
  }
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The probe's user's groups as a new login gets them (the units, sudo -u),
// from the group database: not this process's, which a session opened
// before adduser keeps, and whoever runs the check.
CheckItem CheckZimbraGroup() {
  const std::string user(kProbeUser);
  const std::string what = "the user " + user + " is in the group zimbra";
  const std::string fix = "sudo adduser " + user + " zimbra";
  return Within(
      [&] {
        const group* gr = getgrnam("zimbra");
        if (gr == nullptr)
          return Fail(what, "there is no group zimbra", "install the mail server, then: " + fix);
        const gid_t zimbra = gr->gr_gid;
        const passwd* pw = getpwnam(user.c_str());
        if (pw == nullptr) {
          return Fail(
              what, "there is no user " + user,
              "sudo apt install --reinstall tarvik (its installation creates it), then: " + fix);
        }
        if (InGroup(*pw, zimbra)) return Pass(what);
        return Fail(what, user + " is not a member", fix);
      },
      Fail(what, "the group database: " + NoAnswer(), NameServiceFix("zimbra")));
}

// Telegraf runs the probe through sudo as tarvik, which the rule for the
// group tarvik-run allows its members: checked on a host that has
// Telegraf's user. Whether the rule itself lets it is for root to see
// (sudo -l -U telegraf).
std::optional<CheckItem> CheckTelegrafGroup() {
  const std::string what = "the user telegraf is in the group tarvik-run";
  const std::string fix = "sudo adduser telegraf tarvik-run && sudo systemctl restart telegraf";
  const std::string none = "(no user telegraf)";
  CheckItem item = Within(
      [&] {
        const passwd* pw = getpwnam("telegraf");
        if (pw == nullptr) return Pass(none);
        const group* gr = getgrnam("tarvik-run");
        if (gr == nullptr) {
          return Fail(
              what, "there is no group tarvik-run",
              "sudo apt install --reinstall tarvik (its installation creates it), then: " + fix);
        }
        const gid_t run = gr->gr_gid;
        if (InGroup(*pw, run)) return Pass(what);
        return Fail(what, "telegraf is not a member", fix);
      },
      Fail(what, "the user and group databases: " + NoAnswer(), NameServiceFix("tarvik-run")));
  if (item.ok && item.what == none) return std::nullopt;
  return item;
}

// --- The configuration and the directory ---

std::string ConfigFix(const Failure& failure, const std::string& path) {
  if (failure.kind == Failure::Kind::kSystem && failure.code == EACCES) {
    return "sudo adduser " + std::string(kProbeUser) +
           " zimbra (the file is the group zimbra's: ls -l " + path + ")";
  }
  if (failure.kind == Failure::Kind::kSystem && failure.code == ENOENT) {
    return "none on this host: it is not a Zimbra mail server; run the check on one";
  }
  return "restore the mail server's own file (ls -l " + path + "; sudo -u zimbra " +
         "/opt/zimbra/bin/zmlocalconfig reads it)";
}

// The bind, with the same settings as the probe's: the directory of the
// configuration, StartTLS when it asks for it, the certificate checked
// unless it says not to.
CheckItem CheckBind(zimbra::LocalConfig& config) {
  const std::string host = config.Get("ldap_host");
  const std::string what = "the directory server " + (host.empty() ? "(ldap_host)" : host) +
                           " takes the bind of " + std::string(kBindDn);
  if (host.empty()) {
    config.WipeValues();
    return Fail(what, "the configuration names no directory server",
                "sudo -u zimbra /opt/zimbra/bin/zmlocalconfig ldap_host (shows it)");
  }
  CheckItem item = Within(
      [&] {
        std::string password = config.Get("zimbra_ldap_password");
        Result<std::unique_ptr<ldap::Conn>> conn =
            ldap::Connect(host, kBindDn, password, TlsSettingOf(config));
        WipeString(password);
        config.WipeValues();
        if (!conn.Ok()) return Fail(what, conn.Fault().text, BindFix(conn.Fault(), host));
        conn.Value().reset();  // the unbind
        return Pass(what);
      },
      Fail(what, NoAnswer(),
           "make " + host + " answer at once: getent hosts " + host + ", then on " + host +
               ": sudo -u zimbra /opt/zimbra/bin/zmcontrol status"));
  config.WipeValues();
  return item;
}

// --- sudo ---

// Whether the user zimbra exists, which the rules run the commands as;
// std::nullopt when the user database did not answer in time.
std::optional<bool> ZimbraUserExists() {
  const CheckItem found = Within(
      [] {
        return CheckItem{"answered", getpwnam("zimbra") != nullptr, "", ""};
      },
      CheckItem{});
  if (found.what.empty()) return std::nullopt;
  return found.ok;
}

// sudo -n -l names the command (exit 0) only when a rule lets this user run
// it as zimbra without a password.
CheckItem CheckSudoRule(const std::vector<std::string>& command, const std::string& sudoers,
                        bool zimbra_exists) {
  const std::string line = CommandText(command);
  const std::string what = "sudo lets it run " + line + " as zimbra without a password";
  if (!zimbra_exists) {
    return Fail(what, "there is no user zimbra",
                "install the mail server first: the rules run the commands as its user zimbra");
  }
  std::vector<std::string> argv = {"sudo", "-n", "-l", "-u", "zimbra"};
  argv.insert(argv.end(), command.begin(), command.end());
  process::Options options;
  options.stdout_cap = std::size_t{64} << 10;
  options.time_limit = ItemTime();
  const Result<process::Exit> run = process::Run(argv, options);
  if (!run.Ok()) return Fail(what, run.Fault().text, "apt-get install sudo (as root)");
  const Result<void> verdict = process::Verdict(run.Value());
  if (verdict.Ok()) return Pass(what);
  std::string said = run.Value().stderr_text;
  said = said.substr(0, said.find('\n'));
  std::string why = "sudo -n -l: " + verdict.Fault().text;
  if (!said.empty()) why += ": " + said;
  return Fail(what, why, SudoFix(verdict.Fault(), sudoers));
}

// --- The daily report's commands, run ---

// The most of a command's standard error shown: its last lines, each cut.
constexpr std::size_t kSaidLines = 5;
constexpr std::size_t kSaidLineMax = 512;

// The last lines of what a command wrote on standard error, blank ones left
// out: of the start that was kept, and its very last line.
std::vector<std::string> LastLines(const process::Exit& exit) {
  std::vector<std::string> lines;
  std::istringstream in(exit.stderr_text);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    lines.push_back(std::move(line));
  }
  if (!exit.stderr_last_line.empty() && (lines.empty() || lines.back() != exit.stderr_last_line)) {
    lines.push_back(exit.stderr_last_line);
  }
  if (lines.size() > kSaidLines) lines.erase(lines.begin(), lines.end() - kSaidLines);
  for (std::string& line : lines) {
    if (line.size() > kSaidLineMax) line = line.substr(0, kSaidLineMax) + "...";
  }
  return lines;
}

// One command of the daily report run as the probe runs it (through sudo
// as zimbra, with the probe's cap on its output and its time limit): how it
// ended, and the last lines it wrote on standard error.
CheckItem RunDailyCommand(const std::vector<std::string>& command, std::size_t cap) {
  std::vector<std::string> argv(kAsZimbra.begin(), kAsZimbra.end());
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string line = CommandText(argv);
  const std::string what = line + " ends with exit status 0";
  process::Options options;
  options.stdout_cap = cap;
  const Result<process::Exit> run = process::Run(argv, options);
  if (!run.Ok()) return Fail(what, run.Fault().text, "apt-get install sudo (as root)");
  const Result<void> verdict = process::Verdict(run.Value());
  if (verdict.Ok()) return Pass(what);
  CheckItem item =
      Fail(what, verdict.Fault().text,
           verdict.Fault().kind == Failure::Kind::kBound
               ? "it takes more than tarvik -daily allows it: on this host, sudo -u "
                 "zimbra /opt/zimbra/bin/zmcontrol status"
               : "the command's own failure, in what it said; " + line + " runs it again");
  item.said = LastLines(run.Value());
  return item;
}

// --- The textfile directory and node_exporter ---

// A file made and removed again in the directory, as tarvik-textfile makes
// its temporary file there: the real test of the access control list, a
// read-only mount and all.
CheckItem CheckWritable(const std::string& dir) {
  const std::string what = "it may write in " + dir;
  return Within(
      [&] {
        std::string name = dir + "/.tarvik-check.XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
          close(fd);
          unlink(name.c_str());
          return Pass(what);
        }
        const int err = errno;
        const std::string why = "create a file in " + dir + ": " + ErrnoText(err);
        if (err == ENOENT && dir == kDebianTextfileDir) {
          return Fail(what, why, "sudo apt install prometheus-node-exporter");
        }
        std::string fix = "sudo setfacl -m u:" + std::string(kProbeUser) + ":rwx " + dir;
        if (err == ENOENT) fix = "sudo mkdir -p " + dir + " && " + fix;
        return Fail(what, why, fix);
      },
      Fail(what, "its file system: " + NoAnswer(),
           "find what the mount of " + dir + " waits for (findmnt -T " + dir + ")"));
}

// At most this much of a file of /proc is read.
constexpr std::size_t kProcFileMax = std::size_t{64} << 10;

std::string ReadProcFile(const std::string& file) {
  const Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (fd.Get() < 0) return {};
  char buf[4096];
  while (text.size() < kProcFileMax) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// A process's argument vector from /proc/PID/cmdline; empty for one that
// has gone or is not ours to read.
std::vector<std::string> ReadCmdline(const std::string& file) {
  const std::string text = ReadProcFile(file);
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    argv.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsNodeExporterName(std::string_view name) {
  return name == "prometheus-node-exporter" || name == "node_exporter";
}

// The systemd unit a process runs in, from its control group ("" for none):
// a process cannot move itself into a system service's group, so unlike its
// command line this names what started it.
std::string UnitOf(const std::string& cgroup_file) {
  std::istringstream in(ReadProcFile(cgroup_file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    std::string leaf = BaseName(line);
    if (line.find("/system.slice/") != std::string::npos && leaf.size() > 8 &&
        leaf.substr(leaf.size() - 8) == ".service") {
      return leaf;
    }
  }
  return "";
}

// The properties of unit that the check reads, as systemctl show gives
// them; empty when it could not be asked in time.
std::map<std::string, std::string> UnitProperties(const std::string& systemctl,
                                                  const std::string& unit) {
  process::Options options;
  options.stdout_cap = std::size_t{64} << 10;
  options.time_limit = ItemTime();
  constexpr std::string_view kAsked =
      "--property=MainPID,ExecStart,InaccessiblePaths,TemporaryFileSystem,ProtectHome,"
      "PrivateTmp,RootDirectory";
  const Result<process::Exit> run =
      process::Run({systemctl, "show", std::string(kAsked), "--", unit}, options);
  std::map<std::string, std::string> props;
  if (!run.Ok() || !process::Verdict(run.Value()).Ok()) return props;
  std::istringstream in(run.Value().stdout_text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return props;
}

// The program that an ExecStart= property runs: "{ path=/usr/bin/x ;
// argv[]=... }".
std::string ExecPath(const std::string& exec_start) {
  const std::size_t at = exec_start.find("path=");
  if (at == std::string::npos) return "";
  const std::size_t end = exec_start.find(' ', at);
  return exec_start.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// Whether path is base or lies under it.
bool Under(const std::string& path, std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          (base == "/" || path[base.size()] == '/'));
}

// Why the unit's sandbox keeps its service from seeing dir; empty when it
// does not.
std::string UnitHides(const std::map<std::string, std::string>& props, const std::string& dir) {
  const auto get = [&](const char* key) {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  };
  if (!get("RootDirectory").empty()) return "RootDirectory=" + get("RootDirectory");
  std::istringstream inaccessible(get("InaccessiblePaths"));
  for (std::string p; inaccessible >> p;) {
    const std::string path = p.substr(p.find_first_not_of("-+"));
    if (Under(dir, path)) return "InaccessiblePaths=" + path;
  }
  std::istringstream temporary(get("TemporaryFileSystem"));
  for (std::string p; temporary >> p;) {
    const std::string path = p.substr(0, p.find(':'));
    if (Under(dir, path)) return "TemporaryFileSystem=" + path;
  }
  const std::string home = get("ProtectHome");
  if (home == "yes" || home == "tmpfs") {
    for (const char* hidden : {"/home", "/root", "/run/user"}) {
      if (Under(dir, hidden)) return "ProtectHome=" + home;
    }
  }
  if (get("PrivateTmp") == "yes") {
    for (const char* own : {"/tmp", "/var/tmp"}) {
      if (Under(dir, own)) return "PrivateTmp=yes";
    }
  }
  return "";
}

// A process's credentials, as /proc/PID/status gives them.
struct Credentials {
  uid_t uid = 0;  // the one file access is checked with
  std::vector<gid_t> gids;
  bool overrides = false;  // it holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH
};

std::optional<Credentials> ReadCredentials(const std::string& status_file) {
  std::istringstream in(ReadProcFile(status_file));
  Credentials c;
  bool uid = false;
  bool gid = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Uid:" || key == "Gid:") {
      // real, effective, saved, file system: the last is the one for files
      unsigned long v[4] = {};
      if (!(fields >> v[0] >> v[1] >> v[2] >> v[3])) return std::nullopt;
      if (key == "Uid:") {
        c.uid = static_cast<uid_t>(v[3]);
        uid = true;
      } else {
        c.gids.push_back(static_cast<gid_t>(v[3]));
        gid = true;
      }
    } else if (key == "Groups:") {
      for (unsigned long g = 0; fields >> g;) c.gids.push_back(static_cast<gid_t>(g));
    } else if (key == "CapEff:") {
      std::string hex;
      fields >> hex;
      const unsigned long long caps = std::strtoull(hex.c_str(), nullptr, 16);
      c.overrides = (caps & 0x6ULL) != 0;  // bits 1 and 2
    }
  }
  if (!uid || !gid) return std::nullopt;
  return c;
}

// The POSIX ACL of path, as the kernel stores it in its extended attribute:
// a version, then entries of tag, permissions and id. Empty without one.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
std::vector<AclEntry> ReadAcl(const std::string& path) {
  char buf[4096];
  const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
  std::vector<AclEntry> entries;
  if (n < 4) return entries;
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
    AclEntry e{};
    std::memcpy(&e.tag, buf + at, 2);
    std::memcpy(&e.perm, buf + at + 2, 2);
    std::memcpy(&e.id, buf + at + 4, 4);
    entries.push_back(e);
  }
  return entries;
}

// Whether who may do what (a mask of 4, 2 and 1) to path, by its mode and
// ACL as the kernel decides: owner, then named users, then the groups,
// then others.
bool Allows(const std::string& path, const Credentials& who, unsigned what) {
  if (who.overrides) return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::vector<AclEntry> acl = ReadAcl(path);
  constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
  unsigned mask = 7;
  for (const AclEntry& e : acl) {
    if (e.tag == kMask) mask = e.perm;
  }
  const auto member = [&](gid_t g) {
    return std::find(who.gids.begin(), who.gids.end(), g) != who.gids.end();
  };
  if (who.uid == st.st_uid) return ((st.st_mode >> 6) & what) == what;
  for (const AclEntry& e : acl) {
    if (e.tag == kUser && e.id == who.uid) return (e.perm & mask & what) == what;
  }
  bool in_a_group = false;
  if (acl.empty()) {
    if (member(st.st_gid)) return ((st.st_mode >> 3) & what) == what;
  } else {
    for (const AclEntry& e : acl) {
      const bool matches = (e.tag == kGroupObj && member(st.st_gid)) ||
                           (e.tag == kGroup && member(static_cast<gid_t>(e.id)));
      if (!matches) continue;
      in_a_group = true;
      if ((e.perm & mask & what) == what) return true;
    }
    if (in_a_group) return false;
  }
  return (st.st_mode & what) == what;
}

// What keeps who from listing and reading dir: the first directory on the
// way that it may not search, or dir itself that it may not read. Empty
// when nothing does.
std::string ReadBlocker(const std::string& dir, const Credentials& who) {
  std::string path;
  std::size_t at = 0;
  while (at < dir.size()) {
    const std::size_t next = std::min(dir.find('/', at + 1), dir.size());
    path = dir.substr(0, next);
    if (path.size() < dir.size() && !Allows(path, who, 1)) return path;
    at = next;
  }
  if (!Allows(dir, who, 5)) return dir;
  return "";
}

// A process whose command line calls it node_exporter, and what it was
// found to be.
struct Candidate {
  std::string pid;
  std::vector<std::string> argv;
  std::string program;  // its executable's name, when it was told
  std::string unit;     // its systemd unit, if any
  std::map<std::string, std::string> unit_props;
  std::string not_it;  // why it is not (or cannot be told to be) node_exporter
};

// Tells whether the process is node_exporter by its executable: the link
// /proc/PID/exe, which only its own user (or root) may read; for another
// user's process, its systemd unit's main process and program.
void Identify(const SetupPlaces& places, Candidate& c) {
  const std::string base = places.proc + "/" + c.pid;
  // A unit counts only as the one whose main process this is: another
  // process in its group (a test's, an administrator's shell) is not what
  // the unit runs.
  if (const std::string unit = UnitOf(base + "/cgroup"); !unit.empty()) {
    std::map<std::string, std::string> props = UnitProperties(places.systemctl, unit);
    if (props["MainPID"] == c.pid) {
      c.unit = unit;
      c.unit_props = std::move(props);
    }
  }
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink(base + "/exe", ec).string();
  if (!ec) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      exe.resize(exe.size() - kDeleted.size());
    }
    if (IsNodeExporterName(BaseName(exe))) {
      c.program = BaseName(exe);
    } else {
      c.not_it = "pid " + c.pid + " calls itself " + c.argv[0] + " but runs " + exe;
    }
    return;
  }
  if (c.unit.empty()) {
    c.not_it = "pid " + c.pid + " calls itself " + c.argv[0] +
               ", but neither its executable (another user's) nor a systemd unit shows what it "
               "runs";
    return;
  }
  const std::string path = ExecPath(c.unit_props["ExecStart"]);
  if (IsNodeExporterName(BaseName(path))) {
    c.program = BaseName(path);
  } else {
    c.not_it =
        "pid " + c.pid + " calls itself " + c.argv[0] + " but its unit " + c.unit + " runs " + path;
  }
}

// Why node_exporter c does not read dir (empty when it does), and the fix.
std::pair<std::string, std::string> CollectorProblem(const SetupPlaces& places, const Candidate& c,
                                                     const std::string& dir) {
  const std::string setting = "in " + std::string(kDefaults) +
                              ", ARGS=\"--collector.textfile.directory=" + dir +
                              "\" (beside any other flags), then: " + std::string(kRestart);
  const std::string who = "node_exporter (pid " + c.pid + ")";
  TextfileCollector t = ParseNodeExporterArgs(c.argv);
  if (!t.directory && c.program == "prometheus-node-exporter") {
    t.directory = std::string(kDebianTextfileDir);
  }
  if (!t.enabled) {
    return {who + " runs without its textfile collector",
            "in " + std::string(kDefaults) +
                ", take --no-collector.textfile out of ARGS (or add --collector.textfile), then: " +
                std::string(kRestart)};
  }
  if (!t.directory) return {who + " reads no textfile directory", setting};
  const std::string canonical = Canonical(dir);
  if (Canonical(*t.directory) != canonical) return {who + " reads " + *t.directory, setting};
  const std::string restart =
      c.unit.empty() ? std::string(kRestart) : "sudo systemctl restart " + c.unit;
  std::error_code ec;
  if (!std::filesystem::is_directory(canonical, ec)) {
    return {who + " reads " + dir + ", which is not a directory here",
            "the fix for writing in " + dir + ", above"};
  }
  if (const std::string hidden = UnitHides(c.unit_props, canonical); !hidden.empty()) {
    return {
        who + " reads " + dir + ", which its unit " + c.unit + " hides from it (" + hidden + ")",
        "sudo systemctl edit " + c.unit + " (let it see " + dir + "), then: " + restart};
  }
  const std::optional<Credentials> creds = ReadCredentials(places.proc + "/" + c.pid + "/status");
  if (!creds) return {who + " has ended, or its credentials cannot be read", restart};
  if (const std::string blocked = ReadBlocker(canonical, *creds); !blocked.empty()) {
    const std::string user = std::to_string(creds->uid);
    return {who + " reads " + dir + ", but its user (uid " + user + ") may not " +
                (blocked == canonical ? "read " : "search ") + blocked,
            "sudo setfacl -m u:" + user + ":" + (blocked == canonical ? "rx " : "x ") + blocked};
  }
  return {"", ""};
}

// --- The Zabbix route ---

// The most of the sender configuration that is read: the example is 1 KiB.
constexpr std::size_t kSenderConfigMax = std::size_t{1} << 20;

// The settings of a zabbix_sender configuration, "Key=value" lines (blanks
// around the key, comments after '#'), the last of a key winning.
std::map<std::string, std::string> SenderSettings(const std::string& config) {
  std::map<std::string, std::string> settings;
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) continue;
    std::string key = line.substr(start, eq - start);
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    settings[key] = value;
  }
  return settings;
}

// The files that zabbix_sender reads for encryption, which the user tarvik
// must be able to read too.
constexpr std::array<const char*, 5> kSenderFiles = {"TLSPSKFile", "TLSCAFile", "TLSCRLFile",
                                                     "TLSCertFile", "TLSKeyFile"};

// The first server of ServerActive= ("host", "host:port", "[v6]:port",
// several separated by commas or semicolons) as host and port.
std::optional<std::pair<std::string, std::string>> ServerOf(
    const std::map<std::string, std::string>& settings) {
  const auto it = settings.find("ServerActive");
  if (it == settings.end()) return std::nullopt;
  const std::string& value = it->second;
  std::string first = value.substr(0, value.find_first_of(",;"));
  first.erase(0, first.find_first_not_of(" \t"));
  first.erase(first.find_last_not_of(" \t\r") + 1);
  if (first.empty()) return std::nullopt;
  std::string port = "10051";
  if (first[0] == '[') {
    const std::size_t close = first.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < first.size() && first[close + 1] == ':') port = first.substr(close + 2);
    return std::pair{first.substr(1, close - 1), port};
  }
  const std::size_t colon = first.find(':');
  if (colon != std::string::npos && first.find(':', colon + 1) == std::string::npos) {
    port = first.substr(colon + 1);
    first.resize(colon);
  }
  return std::pair{first, port};
}

// A connection to host port within the item's time: the server's trapper,
// which zabbix_sender talks to, takes connections there.
CheckItem CheckReachable(const std::string& host, const std::string& port) {
  const std::string what = "the Zabbix server " + host + " port " + port + " takes a connection";
  const std::string fix = "make " + host + " port " + port +
                          " reachable from this host (the server's ListenPort=, a firewall "
                          "between), or correct ServerActive=";
  return Within(
      [&] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        if (rc != 0) {
          return Fail(what, "cannot resolve the name: " + std::string(gai_strerror(rc)),
                      "make " + host + " resolve on this host (getent hosts " + host +
                          "), or correct ServerActive=");
        }
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
        std::string why = "no address";
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
          const Fd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
          if (fd.Get() < 0) continue;
          if (connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) == 0) return Pass(what);
          why = "connect: " + ErrnoText(errno);
        }
        return Fail(what, why, fix);
      },
      Fail(what, NoAnswer(), fix));
}

}  // namespace

std::vector<CheckItem> CheckZabbix(const std::string& config_path) {
  std::vector<CheckItem> items;
  const Result<std::string> sender = process::LookPath("zabbix_sender", std::getenv("PATH"));
  const std::string installed = "zabbix_sender is installed";
  items.push_back(
      sender.Ok() ? Pass(installed)
                  : Fail(installed, sender.Fault().text,
                         "sudo apt install zabbix-agent (Debian's package holds zabbix_sender)"));
  const std::string what = "it may read the Zabbix sender configuration " + config_path;
  CheckItem read = Within(
      [&] {
        const Fd fd(open(config_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.Get() < 0) {
          const int err = errno;
          std::string fix = "sudo chmod 0644 " + config_path + " (it holds no secret)";
          if (err != EACCES)
            fix =
                "copy /usr/share/doc/tarvik/examples/zabbix/zabbix_sender.conf "
                "there and set ServerActive=";
          return Fail(what, "open " + config_path + ": " + ErrnoText(err), fix);
        }
        std::string text;
        char buf[4096];
        while (text.size() < kSenderConfigMax) {
          const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          text.append(buf, static_cast<std::size_t>(n));
        }
        const std::map<std::string, std::string> settings = SenderSettings(text);
        const auto server = ServerOf(settings);
        if (!server) {
          return Fail(what, "it names no server (ServerActive=)",
                      "set ServerActive= in " + config_path + " to the Zabbix server or proxy");
        }
        for (const char* key : kSenderFiles) {
          const auto file = settings.find(key);
          if (file == settings.end() || file->second.empty()) continue;
          const Fd named(open(file->second.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
          if (named.Get() >= 0) continue;
          const int err = errno;
          return Fail(what, std::string(key) + "=" + file->second + ": " + ErrnoText(err),
                      "sudo chown root:" + std::string(kProbeUser) + " " + file->second +
                          " && sudo chmod 0640 " + file->second + " (for zabbix_sender run as " +
                          std::string(kProbeUser) + ")");
        }
        // The server is handed back in the fix of a passing item.
        return CheckItem{what, true, "", server->first + "\n" + server->second};
      },
      Fail(
          what, "its file system: " + NoAnswer(),
          "find what the mount of " + config_path + " waits for (findmnt -T " + config_path + ")"));
  std::optional<std::pair<std::string, std::string>> server;
  if (read.ok) {
    const std::size_t nl = read.fix.find('\n');
    server = std::pair{read.fix.substr(0, nl), read.fix.substr(nl + 1)};
    read.fix.clear();
  }
  items.push_back(std::move(read));
  if (server) items.push_back(CheckReachable(server->first, server->second));
  return items;
}

namespace {}  // namespace

// The process is identified by its executable, not by a command line that
// any process may claim.
CheckItem CheckCollector(const SetupPlaces& places) {
  const std::string& dir = places.textfile_dir;
  const std::string what = "node_exporter's textfile collector reads " + dir;
  std::string seen;
  std::string fix;
  std::string impostor;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(places.proc, ec)) {
    Candidate c{entry.path().filename().string(), {}, "", "", {}, ""};
    if (c.pid.empty() ||
        !std::all_of(c.pid.begin(), c.pid.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      continue;
    }
    c.argv = ReadCmdline((entry.path() / "cmdline").string());
    if (c.argv.empty() || !IsNodeExporterName(BaseName(c.argv[0]))) continue;
    Identify(places, c);
    if (c.program.empty()) {
      if (impostor.empty()) impostor = c.not_it;
      continue;
    }
    auto [why, how] = CollectorProblem(places, c, dir);
    if (why.empty()) return Pass(what);
    if (seen.empty()) {  // the first one found says why
      seen = std::move(why);
      fix = std::move(how);
    }
  }
  const std::string start =
      "sudo apt install prometheus-node-exporter && "
      "sudo systemctl enable --now prometheus-node-exporter";
  if (!seen.empty()) return Fail(what, seen, fix);
  if (!impostor.empty()) return Fail(what, "no node_exporter is running: " + impostor, start);
  return Fail(what,
              "no node_exporter is running (or " + places.proc + " hides other users' processes)",
              start);
}

TextfileCollector ParseNodeExporterArgs(const std::vector<std::string>& argv) {
  constexpr std::string_view kDirFlag = "--collector.textfile.directory";
  TextfileCollector c;
  bool defaults = true;
  std::optional<bool> named;  // --collector.textfile or its --no- form
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == kDirFlag && i + 1 < argv.size()) {
      c.directory = argv[++i];
    } else if (arg.substr(0, kDirFlag.size() + 1) == std::string(kDirFlag) + "=") {
      c.directory = std::string(arg.substr(kDirFlag.size() + 1));
    } else if (arg == "--collector.textfile") {
      named = true;
    } else if (arg == "--no-collector.textfile") {
      named = false;
    } else if (arg == "--collector.disable-defaults") {
      defaults = false;
    } else if (arg == "--no-collector.disable-defaults") {
      defaults = true;
    }
  }
  c.enabled = named.value_or(defaults);
  return c;
}

std::string BindFix(const Failure& failure, std::string_view ldap_host) {
  const std::string host(ldap_host);
  constexpr int kInvalidCredentials = 49;
  if (failure.kind == Failure::Kind::kLdap && failure.code == kInvalidCredentials) {
    return "the configuration's zimbra_ldap_password is not the directory's; set both at once: "
           "sudo -u zimbra /opt/zimbra/bin/zmldappasswd NEW_PASSWORD";
  }
  if (failure.kind == Failure::Kind::kUnresolved) {
    return "make " + host + " resolve on this host (getent hosts " + host +
           "), or correct ldap_host: sudo -u zimbra /opt/zimbra/bin/zmlocalconfig ldap_host";
  }
  if (failure.kind == Failure::Kind::kUnreachable) {
    return "start the directory server on " + host + ": sudo -u zimbra /opt/zimbra/bin/ldap start";
  }
  return "on " + host + ": sudo -u zimbra /opt/zimbra/bin/zmcontrol status";
}

std::string SudoFix(const Failure& failure, std::string_view sudoers) {
  if (failure.kind == Failure::Kind::kBound) {
    return "find what sudo waits for: this host's own name must resolve at once (getent hosts "
           "$(hostname)), and so must the sources of its rules (sudoers: in /etc/nsswitch.conf)";
  }
  const std::string rules(sudoers);
  return "sudo visudo -c -f " + rules + " && sudo install -m 0440 " + rules +
         " /etc/sudoers.d/tarvik";
}

std::vector<CheckItem> RunSetupCheck(const SetupPlaces& places, const ItemDone& done) {
  // This process holds the directory password for a moment: no core file,
  // and no other process of the user may read its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::vector<CheckItem> items;
  const auto add = [&](CheckItem item) {
    if (done) done(item);
    items.push_back(std::move(item));
  };
  add(CheckUser());

  const std::string config_path = places.zimbra_home + "/conf/localconfig.xml";
  Result<zimbra::LocalConfig> config = zimbra::ReadLocalConfig(places.zimbra_home);
  const std::string config_what = "it may read the configuration " + config_path;
  if (config.Ok()) {
    add(Pass(config_what));
  } else {
    add(Fail(config_what, config.Fault().text, ConfigFix(config.Fault(), config_path)));
  }
  add(CheckZimbraGroup());
  if (config.Ok()) {
    add(CheckBind(config.Value()));
  } else {
    add(Fail("the directory server takes the bind of " + std::string(kBindDn),
             "not tried: the configuration could not be read", "the configuration's fix, above"));
  }
  const std::optional<bool> zimbra = ZimbraUserExists();
  std::vector<bool> allowed;
  for (const DailyCommand& daily : kDailyCommands) {
    const std::vector<std::string> command = CommandWords(daily, places.zimbra_home);
    if (zimbra) {
      add(CheckSudoRule(command, places.sudoers, *zimbra));
    } else {
      add(Fail("sudo lets it run " + CommandText(command) + " as zimbra without a password",
               "the user database: " + NoAnswer(), NameServiceFix("zimbra")));
    }
    allowed.push_back(items.back().ok);
  }
  if (std::optional<CheckItem> telegraf = CheckTelegrafGroup()) add(std::move(*telegraf));
  add(CheckWritable(places.textfile_dir));
  add(CheckCollector(places));
  if (places.daily) {
    // A command that its rule does not allow is not run: sudo would ask for
    // a password on the terminal.
    std::size_t i = 0;
    for (const DailyCommand& daily : kDailyCommands) {
      const std::vector<std::string> command = CommandWords(daily, places.zimbra_home);
      const std::size_t cap =
          daily.tool == DailyCommand::Tool::kZmcontrol ? kReleaseCap : kSuiteAnswerCap;
      if (allowed[i++]) {
        add(RunDailyCommand(command, cap));
      } else {
        add(Fail("sudo -u zimbra " + CommandText(command) + " ends with exit status 0",
                 "not run: sudo does not allow it without a password",
                 "the sudo rule's fix, above"));
      }
    }
  }
  // The Zabbix route is checked where it has been set up.
  struct stat st {};
  if (lstat(places.zabbix_config.c_str(), &st) == 0 || errno != ENOENT) {
    for (CheckItem& item : CheckZabbix(places.zabbix_config)) add(std::move(item));
  }
  return items;
}

std::string FormatItem(const CheckItem& item) {
  if (item.ok) return "ok   " + EscapeControls(item.what) + "\n";
  std::string out = "FAIL " + EscapeControls(item.what) + ": " + EscapeControls(item.why) + "\n";
  for (const std::string& line : item.said) out += "     stderr: " + EscapeControls(line) + "\n";
  out += "     fix: " + EscapeControls(item.fix) + "\n";
  return out;
}

std::string FormatSummary(const std::vector<CheckItem>& items) {
  const auto failing =
      std::count_if(items.begin(), items.end(), [](const CheckItem& i) { return !i.ok; });
  if (failing == 0) return "all " + std::to_string(items.size()) + " checks pass\n";
  return std::to_string(failing) + " of " + std::to_string(items.size()) + " checks fail\n";
}

std::string FormatSetupCheck(const std::vector<CheckItem>& items) {
  std::string out;
  for (const CheckItem& item : items) out += FormatItem(item);
  return out + FormatSummary(items);
}

}  // namespace tarvik

#include "companion/collector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "process/process.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kDefaults = "/etc/default/prometheus-node-exporter";
constexpr std::string_view kRestart = "sudo systemctl restart prometheus-node-exporter";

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
// command line this names what started it. The group is the unified
// hierarchy's ("0::PATH"), or systemd's own on a host of the older
// hierarchies ("N:name=systemd:PATH").
std::string UnitOf(const std::string& cgroup_file) {
  std::istringstream in(ReadProcFile(cgroup_file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) != 0 && line.find(":name=systemd:") == std::string::npos) continue;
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
void Identify(const ProcessTable& table, Candidate& c) {
  const std::string base = table.proc + "/" + c.pid;
  // A unit counts only as the one whose main process this is: another
  // process in its group (a test's, an administrator's shell) is not what
  // the unit runs.
  if (const std::string unit = UnitOf(base + "/cgroup"); !unit.empty()) {
    std::map<std::string, std::string> props = UnitProperties(table.systemctl, unit);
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
std::pair<std::string, std::string> CollectorProblem(const ProcessTable& table, const Candidate& c,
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
  const std::optional<Credentials> creds = ReadCredentials(table.proc + "/" + c.pid + "/status");
  if (!creds) return {who + " has ended, or its credentials cannot be read", restart};
  if (const std::string blocked = ReadBlocker(canonical, *creds); !blocked.empty()) {
    const std::string user = std::to_string(creds->uid);
    return {who + " reads " + dir + ", but its user (uid " + user + ") may not " +
                (blocked == canonical ? "read " : "search ") + blocked,
            "sudo setfacl -m u:" + user + ":" + (blocked == canonical ? "rx " : "x ") + blocked};
  }
  return {"", ""};
}

}  // namespace

CheckItem CheckCollector(const std::string& dir, const ProcessTable& table) {
  const std::string what = "node_exporter's textfile collector reads " + dir;
  std::string seen;
  std::string fix;
  std::string impostor;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(table.proc, ec)) {
    Candidate c{entry.path().filename().string(), {}, "", "", {}, ""};
    if (c.pid.empty() ||
        !std::all_of(c.pid.begin(), c.pid.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      continue;
    }
    c.argv = ReadCmdline((entry.path() / "cmdline").string());
    if (c.argv.empty() || !IsNodeExporterName(BaseName(c.argv[0]))) continue;
    Identify(table, c);
    if (c.program.empty()) {
      if (impostor.empty()) impostor = c.not_it;
      continue;
    }
    auto [why, how] = CollectorProblem(table, c, dir);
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
              "no node_exporter is running (or " + table.proc + " hides other users' processes)",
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

}  // namespace tarvik

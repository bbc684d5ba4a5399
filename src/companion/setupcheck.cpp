#include "companion/setupcheck.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "base/wipe.hpp"
#include "bind.hpp"
#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"
#include "process/process.hpp"
#include "tools.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kDefaults = "/etc/default/prometheus-node-exporter";
constexpr std::string_view kRestart = "sudo systemctl restart prometheus-node-exporter";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

CheckItem Pass(std::string what) {
  return CheckItem{std::move(what), true, "", ""};
}

CheckItem Fail(std::string what, std::string why, std::string fix) {
  return CheckItem{std::move(what), false, std::move(why), std::move(fix)};
}

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "uid " + std::to_string(geteuid());
}

CheckItem CheckUser(const std::string& user) {
  const std::string what = "runs as the user " + std::string(kProbeUser);
  if (user == kProbeUser) return Pass(what);
  return Fail(what, "runs as " + user + ", whose rights are not the probe's",
              "sudo -u " + std::string(kProbeUser) + " tarvik-textfile check");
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
  const group* gr = getgrnam("zimbra");
  if (gr == nullptr)
    return Fail(what, "there is no group zimbra", "install the mail server, then: " + fix);
  const gid_t zimbra = gr->gr_gid;
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) {
    return Fail(what, "there is no user " + user,
                "sudo apt install --reinstall tarvik (its installation creates it), then: " + fix);
  }
  if (InGroup(*pw, zimbra)) return Pass(what);
  return Fail(what, user + " is not a member", fix);
}

// Telegraf runs the probe through sudo as tarvik, which the rule for the
// group tarvik-run allows its members: checked on a host that has
// Telegraf's user. Whether the rule itself lets it is for root to see
// (sudo -l -U telegraf).
std::optional<CheckItem> CheckTelegrafGroup() {
  const passwd* pw = getpwnam("telegraf");
  if (pw == nullptr) return std::nullopt;
  const std::string what = "the user telegraf is in the group tarvik-run";
  const std::string fix = "sudo adduser telegraf tarvik-run && sudo systemctl restart telegraf";
  const group* gr = getgrnam("tarvik-run");
  if (gr == nullptr) {
    return Fail(what, "there is no group tarvik-run",
                "sudo apt install --reinstall tarvik (its installation creates it), then: " + fix);
  }
  const gid_t run = gr->gr_gid;
  if (InGroup(*pw, run)) return Pass(what);
  return Fail(what, "telegraf is not a member", fix);
}

std::string ConfigFix(std::string_view why, const std::string& path) {
  if (EndsWith(why, ": permission denied")) {
    return "sudo adduser " + std::string(kProbeUser) +
           " zimbra (the file is the group zimbra's: ls -l " + path + ")";
  }
  if (EndsWith(why, ": no such file or directory")) {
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
    return Fail(what, "the configuration names no directory server",
                "sudo -u zimbra /opt/zimbra/bin/zmlocalconfig ldap_host (shows it)");
  }
  std::string password = config.Get("zimbra_ldap_password");
  Result<std::unique_ptr<ldap::Conn>> conn =
      ldap::Connect(host, kBindDn, password, TlsSettingOf(config));
  WipeString(password);
  config.WipeValues();
  if (!conn.Ok()) return Fail(what, conn.Fault().text, BindFix(conn.Fault().text, host));
  conn.Value().reset();  // the unbind
  return Pass(what);
}

// sudo -n -l names the command (exit 0) only when a rule lets this user run
// it as zimbra without a password.
CheckItem CheckSudoRule(const std::vector<std::string>& command, const std::string& sudoers) {
  const std::string line = CommandText(command);
  const std::string what = "sudo lets it run " + line + " as zimbra without a password";
  std::vector<std::string> argv = {"sudo", "-n", "-l", "-u", "zimbra"};
  argv.insert(argv.end(), command.begin(), command.end());
  process::Options options;
  options.stdout_cap = std::size_t{64} << 10;
  const Result<process::Exit> run = process::Run(argv, options);
  if (!run.Ok()) return Fail(what, run.Fault().text, "apt-get install sudo (as root)");
  const Result<void> verdict = process::Verdict(run.Value());
  if (verdict.Ok()) return Pass(what);
  std::string said = run.Value().stderr_text;
  said = said.substr(0, said.find('\n'));
  std::string why = "sudo -n -l: " + verdict.Fault().text;
  if (!said.empty()) why += ": " + said;
  return Fail(what, why, SudoFix(said, sudoers));
}

// A file made and removed again in the directory, as tarvik-textfile makes
// its temporary file there: the real test of the access control list, a
// read-only mount and all.
CheckItem CheckWritable(const std::string& dir) {
  const std::string what = "it may write in " + dir;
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
}

// A process's argument vector from /proc/PID/cmdline, at most 64 KiB of
// it; empty for one that has gone or is not ours to read.
std::vector<std::string> ReadCmdline(const std::string& file) {
  const Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (fd.Get() < 0) return {};
  char buf[4096];
  while (text.size() < (std::size_t{64} << 10)) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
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

// node_exporter's running command line: its textfile collector on, reading
// dir. Debian's build reads kDebianTextfileDir unless told otherwise.
CheckItem CheckCollector(const std::string& proc, const std::string& dir) {
  const std::string what = "node_exporter's textfile collector reads " + dir;
  const std::string setting = "in " + std::string(kDefaults) +
                              ", ARGS=\"--collector.textfile.directory=" + dir +
                              "\" (beside any other flags), then: " + std::string(kRestart);
  std::string seen;
  std::string fix;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc, ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::vector<std::string> argv = ReadCmdline((entry.path() / "cmdline").string());
    if (argv.empty()) continue;
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    if (program != "prometheus-node-exporter" && program != "node_exporter") continue;
    TextfileCollector c = ParseNodeExporterArgs(argv);
    if (!c.directory && program == "prometheus-node-exporter") {
      c.directory = std::string(kDebianTextfileDir);
    }
    if (c.enabled && c.directory && Canonical(*c.directory) == Canonical(dir)) return Pass(what);
    if (!seen.empty()) continue;  // the first one found says why
    const std::string who = "node_exporter (pid " + pid + ")";
    if (!c.enabled) {
      seen = who + " runs without its textfile collector";
      fix = "in " + std::string(kDefaults) +
            ", take --no-collector.textfile out of ARGS (or add --collector.textfile), then: " +
            std::string(kRestart);
    } else if (!c.directory) {
      seen = who + " reads no textfile directory";
      fix = setting;
    } else {
      seen = who + " reads " + *c.directory;
      fix = setting;
    }
  }
  if (seen.empty()) {
    return Fail(what, "no node_exporter is running (or " + proc + " hides other users' processes)",
                "sudo apt install prometheus-node-exporter && "
                "sudo systemctl enable --now prometheus-node-exporter");
  }
  return Fail(what, seen, fix);
}

}  // namespace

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

std::string BindFix(std::string_view failure_text, std::string_view ldap_host) {
  const std::string host(ldap_host);
  if (failure_text.find("LDAP Result Code 49 ") != std::string_view::npos) {
    return "the configuration's zimbra_ldap_password is not the directory's; set both at once: "
           "sudo -u zimbra /opt/zimbra/bin/zmldappasswd NEW_PASSWORD";
  }
  if (failure_text.find("cannot resolve the name") != std::string_view::npos) {
    return "make " + host + " resolve on this host (getent hosts " + host +
           "), or correct ldap_host: sudo -u zimbra /opt/zimbra/bin/zmlocalconfig ldap_host";
  }
  if (failure_text.find("cannot connect to ") != std::string_view::npos) {
    return "start the directory server on " + host + ": sudo -u zimbra /opt/zimbra/bin/ldap start";
  }
  return "on " + host + ": sudo -u zimbra /opt/zimbra/bin/zmcontrol status";
}

std::string SudoFix(std::string_view said, std::string_view sudoers) {
  if (said.find("unknown user") != std::string_view::npos) {
    return "install the mail server first: the rules run the commands as its user zimbra";
  }
  const std::string rules(sudoers);
  return "sudo visudo -c -f " + rules + " && sudo install -m 0440 " + rules +
         " /etc/sudoers.d/tarvik";
}

std::vector<CheckItem> RunSetupCheck(const SetupPlaces& places) {
  // This process holds the directory password for a moment: no core file,
  // and no other process of the user may read its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::string user = UserName();
  std::vector<CheckItem> items;
  items.push_back(CheckUser(user));

  const std::string config_path = places.zimbra_home + "/conf/localconfig.xml";
  Result<zimbra::LocalConfig> config = zimbra::ReadLocalConfig(places.zimbra_home);
  const std::string config_what = "it may read the configuration " + config_path;
  if (config.Ok()) {
    items.push_back(Pass(config_what));
  } else {
    items.push_back(
        Fail(config_what, config.Fault().text, ConfigFix(config.Fault().text, config_path)));
  }
  items.push_back(CheckZimbraGroup());
  if (config.Ok()) {
    items.push_back(CheckBind(config.Value()));
  } else {
    items.push_back(Fail("the directory server takes the bind of " + std::string(kBindDn),
                         "not tried: the configuration could not be read",
                         "the configuration's fix, above"));
  }
  for (const DailyCommand& command : places.daily_commands) {
    items.push_back(CheckSudoRule(CommandWords(command, places.zimbra_home), places.sudoers));
  }
  if (std::optional<CheckItem> telegraf = CheckTelegrafGroup()) {
    items.push_back(std::move(*telegraf));
  }
  items.push_back(CheckWritable(places.textfile_dir));
  items.push_back(CheckCollector(places.proc, places.textfile_dir));
  return items;
}

std::string FormatSetupCheck(const std::vector<CheckItem>& items) {
  std::string out;
  std::size_t failing = 0;
  for (const CheckItem& item : items) {
    if (item.ok) {
      out += "ok   " + item.what + "\n";
      continue;
    }
    ++failing;
    out += "FAIL " + item.what + ": " + item.why + "\n";
    out += "     fix: " + item.fix + "\n";
  }
  if (failing == 0) {
    out += "all " + std::to_string(items.size()) + " checks pass\n";
  } else {
    out += std::to_string(failing) + " of " + std::to_string(items.size()) + " checks fail\n";
  }
  return out;
}

}  // namespace tarvik

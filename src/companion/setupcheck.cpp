#include "companion/setupcheck.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "base/wipe.hpp"
#include "bind.hpp"
#include "companion/zabbix.hpp"
#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"
#include "process/lookpath.hpp"
#include "process/process.hpp"
#include "tools.hpp"

namespace tarvik {
namespace {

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
  // What the child hands back for a host without Telegraf's user, which
  // has no item.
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

// The configuration read as the probe reads it, in the item's time; the
// values read are wiped in the child that read them.
CheckItem CheckConfig(const std::string& zimbra_home) {
  const std::string path = zimbra_home + "/conf/localconfig.xml";
  const std::string what = "it may read the configuration " + path;
  return Within(
      [&] {
        Result<zimbra::LocalConfig> config = zimbra::ReadLocalConfig(zimbra_home);
        if (!config.Ok()) return Fail(what, config.Fault().text, ConfigFix(config.Fault(), path));
        config.Value().WipeValues();
        return Pass(what);
      },
      Fail(what, "its file system: " + NoAnswer(),
           "find what the mount of " + path + " waits for (findmnt -T " + path + ")"));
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

// The most of a command's standard error shown: its last lines, each cut.
constexpr std::size_t kSaidLines = 5;
constexpr std::size_t kSaidLineMax = 512;

// The item of a command that a stop signal ended: not shown, it ends the
// check.
CheckItem Stopped(const Failure& failure) {
  CheckItem item = Fail("", failure.text, "");
  item.stop_signal = failure.signal;
  return item;
}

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
  if (verdict.Fault().kind == Failure::Kind::kStopped) return Stopped(verdict.Fault());
  std::string said = run.Value().stderr_text;
  said = said.substr(0, std::min(said.find('\n'), kSaidLineMax));
  std::string why = "sudo -n -l: " + verdict.Fault().text;
  if (!said.empty()) why += ": " + said;
  return Fail(what, why, SudoFix(verdict.Fault(), sudoers));
}

// --- The daily report's commands, run ---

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
  if (verdict.Fault().kind == Failure::Kind::kStopped) return Stopped(verdict.Fault());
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

// --- The Zabbix route ---

// The most of the sender configuration that is read: the example is 1 KiB.
constexpr std::size_t kSenderConfigMax = std::size_t{1} << 20;

// The files that zabbix_sender reads for encryption, which the user tarvik
// must be able to read too.
constexpr std::array<const char*, 5> kSenderFiles = {"TLSPSKFile", "TLSCAFile", "TLSCRLFile",
                                                     "TLSCertFile", "TLSKeyFile"};

// The first server of ServerActive= ("host", "host:port", "[v6]:port",
// several separated by commas or semicolons) as host and port.
std::optional<std::pair<std::string, std::string>> ServerOf(const SenderSettings& settings) {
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
        const SenderSettings settings = ReadSenderSettings(text);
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

Result<std::vector<CheckItem>> RunSetupCheck(const SetupPlaces& places, const ItemDone& done) {
  // This process holds the directory password for a moment: no core file,
  // and no other process of the user may read its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::vector<CheckItem> items;
  // A stop signal taken while a command ran ends the check there, as it
  // would have ended it at any other moment.
  Failure stopped;
  const auto add = [&](CheckItem item) {
    if (item.stop_signal != 0) {
      stopped = Failure{"stopped by signal", Failure::Kind::kStopped, item.stop_signal};
      return false;
    }
    if (done) done(item);
    items.push_back(std::move(item));
    return true;
  };
  add(CheckUser());

  const CheckItem readable = CheckConfig(places.zimbra_home);
  add(readable);
  add(CheckZimbraGroup());
  // Read again for the bind, once the first read has shown that it ends.
  Result<zimbra::LocalConfig> config =
      readable.ok ? zimbra::ReadLocalConfig(places.zimbra_home) : Failure{readable.why};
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
      if (!add(CheckSudoRule(command, places.sudoers, *zimbra))) return stopped;
    } else {
      add(Fail("sudo lets it run " + CommandText(command) + " as zimbra without a password",
               "the user database: " + NoAnswer(), NameServiceFix("zimbra")));
    }
    allowed.push_back(items.back().ok);
  }
  if (std::optional<CheckItem> telegraf = CheckTelegrafGroup()) add(std::move(*telegraf));
  add(CheckWritable(places.textfile_dir));
  add(CheckCollector(places.textfile_dir, places.processes));
  if (places.daily) {
    // A command that its rule does not allow is not run: sudo would ask for
    // a password on the terminal.
    std::size_t i = 0;
    for (const DailyCommand& daily : kDailyCommands) {
      const std::vector<std::string> command = CommandWords(daily, places.zimbra_home);
      if (allowed[i++]) {
        if (!add(RunDailyCommand(command, OutputCap(daily)))) return stopped;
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

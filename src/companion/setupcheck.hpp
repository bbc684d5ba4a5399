// The setup check (tarvik-textfile check): whether this host gives the
// probe's user what the routes need, each item with the command that fixes
// it when it fails. Run as the user tarvik, since what it checks is what
// this process may do: read the configuration, bind to the directory, run
// the daily report's commands through sudo, write into node_exporter's
// textfile directory.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvik {

// One thing checked. what says what must hold, in the words of a passing
// item; why says what was found instead, fix the command (or the edit) that
// makes it hold. why and fix are empty for a passing item. said holds the
// last lines that a command run for the item wrote on standard error, shown
// beside why.
struct CheckItem {
  std::string what;
  bool ok = false;
  std::string why;
  std::string fix;
  std::vector<std::string> said{};
};

// Where the check looks; tests point it elsewhere.
struct SetupPlaces {
  // The mail server's home: conf/localconfig.xml and bin/ under it.
  std::string zimbra_home;
  // node_exporter's textfile directory, where tarvik-textfile writes.
  std::string textfile_dir;
  // The sudo rules as installed beside the binaries, for the fix command.
  std::string sudoers;
  // The process table, for node_exporter's executable, command line,
  // credentials and unit.
  std::string proc = "/proc";
  // The program asked for a systemd unit's settings.
  std::string systemctl = "systemctl";
  // The Zabbix route's sender configuration; the route is checked when it
  // is there.
  std::string zabbix_config = "/etc/tarvik/zabbix_sender.conf";
  // Whether to run the daily report's commands too, as the probe runs them.
  bool daily = false;
};

// The user that the units and the sudo rules name.
inline constexpr std::string_view kProbeUser = "tarvik";
// The directory that Debian's node_exporter reads, by default.
inline constexpr std::string_view kDebianTextfileDir = "/var/lib/prometheus/node-exporter";

// The time each item may take: on a host in order every one answers in a
// fraction of a second, and one that does not is itself what is wrong.
// Tests shorten it with kItemTimeVariable.
inline constexpr std::chrono::milliseconds kItemTime = std::chrono::seconds(5);
inline constexpr const char* kItemTimeVariable = "TARVIK_TEST_CHECK_ITEM_TIME_MS";

// Called with each item as soon as it has been checked.
using ItemDone = std::function<void(const CheckItem&)>;

// Runs every check, in the order of what a run needs, handing each to done
// as it finishes, and returns them all: one failing does not keep the
// others from being checked, but the bind is only tried once the
// configuration has been read. Each item takes at most kItemTime, and the
// daily report's commands (places.daily) the time the probe gives them.
std::vector<CheckItem> RunSetupCheck(const SetupPlaces& places, const ItemDone& done = {});

// An item's lines: "ok   WHAT", or "FAIL WHAT: WHY", a "     stderr: LINE"
// line for each line it said, and "     fix: FIX". Every text is written
// with its control characters escaped as the probe's fatal line escapes
// them, so that nothing from outside (a server's diagnostic, a command's
// standard error, a process's name) can start a line of its own or reach
// the terminal as a control sequence.
std::string FormatItem(const CheckItem& item);

// The last line, which sums the items up.
std::string FormatSummary(const std::vector<CheckItem>& items);

// The whole report: each item's lines, then the summary.
std::string FormatSetupCheck(const std::vector<CheckItem>& items);

// What a node_exporter command line does with its textfile collector.
struct TextfileCollector {
  bool enabled = true;
  // The directory it reads; std::nullopt when the flag is not given.
  std::optional<std::string> directory;
};

// The textfile collector settings of a node_exporter started with argv
// (argument 0 first): --collector.textfile.directory=DIR or
// --collector.textfile.directory DIR, --[no-]collector.textfile and
// --collector.disable-defaults, the last of each winning, flags ending at
// "--". Without the directory flag Debian's build reads kDebianTextfileDir
// and upstream's none: that is the caller's to decide, from its executable.
TextfileCollector ParseNodeExporterArgs(const std::vector<std::string>& argv);

// The item for node_exporter: a process of places.proc whose executable
// (or, for another user's, whose systemd unit's program) is node_exporter,
// with its textfile collector on, reading places.textfile_dir, and able to:
// its user may search every directory on the way and read that one, and
// its unit's sandbox does not hide it.
CheckItem CheckCollector(const SetupPlaces& places);

// The items of the Zabbix route: zabbix_sender on PATH, the sender
// configuration at config_path readable, naming a server (the first of
// ServerActive=) and no file for encryption that this user cannot read, and
// that server taking a connection, within kItemTime.
std::vector<CheckItem> CheckZabbix(const std::string& config_path);

// The fix for a directory bind that failed so, by the failure's kind and
// code.
std::string BindFix(const Failure& failure, std::string_view ldap_host);

// The fix for a command that sudo -n -l did not list, by how it failed;
// sudoers is the installed rules' file.
std::string SudoFix(const Failure& failure, std::string_view sudoers);

}  // namespace tarvik

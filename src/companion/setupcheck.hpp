// The setup check (tarvik-textfile check): whether this host gives the
// probe's user what the routes need, each item with the command that fixes
// it when it fails. Run as the user tarvik, since what it checks is what
// this process may do: read the configuration, bind to the directory, run
// the daily report's commands through sudo, write into node_exporter's
// textfile directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "companion/checkitem.hpp"
#include "companion/collector.hpp"
#include "companion/zabbix.hpp"

namespace tarvik {

// Where the check looks; tests point it elsewhere.
struct SetupPlaces {
  // The mail server's home: conf/localconfig.xml and bin/ under it.
  std::string zimbra_home;
  // node_exporter's textfile directory, where tarvik-textfile writes.
  std::string textfile_dir;
  // The sudo rules as installed beside the binaries, for the fix command.
  std::string sudoers;
  // Where node_exporter's process is seen.
  ProcessTable processes{};
  // The Zabbix route's sender configuration; the route is checked when it
  // is there.
  std::string zabbix_config = std::string(kSenderConfig);
  // Whether to run the daily report's commands too, as the probe runs them.
  bool daily = false;
};

// The user that the units and the sudo rules name.
inline constexpr std::string_view kProbeUser = "tarvik";

// Called with each item as soon as it has been checked.
using ItemDone = std::function<void(const CheckItem&)>;

// Runs every check, in the order of what a run needs, handing each to done
// as it finishes, and returns them all: one failing does not keep the
// others from being checked, but the bind is only tried once the
// configuration has been read. Each item takes at most kItemTime, and the
// daily report's commands (places.daily) the time the probe gives them.
// Fails of kind kStopped, the items so far handed to done, when a stop
// signal came while a command ran.
Result<std::vector<CheckItem>> RunSetupCheck(const SetupPlaces& places, const ItemDone& done = {});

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

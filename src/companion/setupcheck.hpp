// The setup check (tarvik-textfile check): whether this host gives the
// probe's user what the routes need, each item with the command that fixes
// it when it fails. Run as the user tarvik, since what it checks is what
// this process may do: read the configuration, bind to the directory, run
// the daily report's commands through sudo, write into node_exporter's
// textfile directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools.hpp"

namespace tarvik {

// One thing checked. what says what must hold, in the words of a passing
// item; why says what was found instead, fix the command (or the edit) that
// makes it hold. why and fix are empty for a passing item.
struct CheckItem {
  std::string what;
  bool ok = false;
  std::string why;
  std::string fix;
};

// Where the check looks; tests point it elsewhere.
struct SetupPlaces {
  // The mail server's home: conf/localconfig.xml and bin/ under it.
  std::string zimbra_home;
  // node_exporter's textfile directory, where tarvik-textfile writes.
  std::string textfile_dir;
  // The sudo rules as installed beside the binaries, for the fix command.
  std::string sudoers;
  // The process table, for node_exporter's command line.
  std::string proc = "/proc";
  // The daily report's commands, whose sudo rules are checked.
  std::span<const DailyCommand> daily_commands = kDailyCommands;
};

// The user that the units and the sudo rules name.
inline constexpr std::string_view kProbeUser = "tarvik";
// The directory that Debian's node_exporter reads, by default.
inline constexpr std::string_view kDebianTextfileDir = "/var/lib/prometheus/node-exporter";

// Runs every check, in the order of what a run needs, and returns them all:
// one failing does not keep the others from being checked, but the bind is
// only tried once the configuration has been read.
std::vector<CheckItem> RunSetupCheck(const SetupPlaces& places);

// The report: one line per item ("ok   WHAT" or "FAIL WHAT: WHY"), a
// "     fix: FIX" line under each failing one, and a last line that sums up.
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
// and upstream's none: that is the caller's to decide, from argument 0.
TextfileCollector ParseNodeExporterArgs(const std::vector<std::string>& argv);

// The fix for a directory bind that failed with text.
std::string BindFix(std::string_view failure_text, std::string_view ldap_host);

// The fix for a command that sudo -n -l did not list, from the first line
// sudo said on standard error; sudoers is the installed rules' file.
std::string SudoFix(std::string_view said, std::string_view sudoers);

}  // namespace tarvik

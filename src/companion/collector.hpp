// The setup check's node_exporter item: the process told by what it runs,
// its textfile collector's settings, and whether it may read the directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/checkitem.hpp"

namespace tarvik {

// The directory that Debian's node_exporter reads, by default.
inline constexpr std::string_view kDebianTextfileDir = "/var/lib/prometheus/node-exporter";

// Where the processes are seen; tests point it elsewhere.
struct ProcessTable {
  // The process table: each process's executable, command line,
  // credentials and control group.
  std::string proc = "/proc";
  // The program asked for a systemd unit's settings.
  std::string systemctl = "systemctl";
};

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

// The item for node_exporter: a process of the table whose executable (or,
// for another user's, whose systemd unit's program) is node_exporter, with
// its textfile collector on, reading dir, and able to: its user may search
// every directory on the way and read that one, and its unit's sandbox does
// not hide it. A command line alone, which any process may claim, does not
// make a process node_exporter.
CheckItem CheckCollector(const std::string& dir, const ProcessTable& table = {});

}  // namespace tarvik

// The companion's Zabbix output: what one run of the probe came to, as
// values of the template's trapper items, handed to zabbix_sender in its
// input file (-i) and sent by it, run without a shell within the budget.
//
//   tarvik.record[MODE]  the record, when the run gave one
//   tarvik.run[MODE]     {"success":1|0,"seconds":...,"message":"...",
//                        "last_success":{"time":...,"record":{...},
//                        "service_last_enabled":{...}}}: how this run
//                        ended, and the last success's facts with their
//                        time ("last_success" left out before the first)
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "companion/probe.hpp"
#include "companion/state.hpp"

namespace tarvik {

// The zabbix_sender configuration the units name.
inline constexpr std::string_view kSenderConfig = "/etc/tarvik/zabbix_sender.conf";

// A zabbix_sender configuration's settings: its "Key=value" lines, blanks
// around key and value, lines that start with '#' left out, the last of a
// key winning. The route and the setup check read the file through this.
using SenderSettings = std::map<std::string, std::string, std::less<>>;
SenderSettings ReadSenderSettings(std::string_view text);

// What the companion reads of a zabbix_sender configuration itself.
struct SenderConfig {
  std::string path;
  // Its ServerActive= as written, for messages; empty when it has none.
  std::string server;
  // Whether it names the host (Hostname=); without it the host's own name
  // is given.
  bool has_hostname = false;
};

// The configuration at path, or why it cannot be read.
Result<SenderConfig> ReadSenderConfig(const std::string& path);

// zabbix_sender's input file for run: each line "- KEY VALUE", the value a
// JSON text of the project's writer in double quotes, its '\' and '"'
// escaped.
std::string SenderValues(const ProbeRun& run, const std::optional<LastSuccess>& last);

// Sends values with zabbix_sender -c config. Fails with the server and why
// ("zabbix_sender failed: sending to zabbix.example.net: exit status 1:
// Unable to connect to ..."); of kind kStopped when a stop signal came
// while it ran.
Result<void> SendValues(const SenderConfig& config, std::string_view values);

}  // namespace tarvik

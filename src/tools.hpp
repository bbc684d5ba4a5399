// The suite's tool and the mail server's control tool, run as user zimbra
// through sudo: what the daily report asks of the host.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvik {

// Standard output of a command that succeeded, byte for byte, or why it did
// not: the runner's status text alone, the tool's own standard error dropped.
// sudo -u zimbra /opt/zimbra/bin/morvctl --json <module> <cmd>
Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd);

// sudo -u zimbra /opt/zimbra/bin/zmcontrol <cmd>
Result<std::string> RunZmcontrol(std::string_view cmd);

}  // namespace tarvik

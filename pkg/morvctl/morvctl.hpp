// Runs the suite's tool and the mail server's control tool as user zimbra
// through sudo, and hands back what they wrote on standard output.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::morvctl {

// Standard output of a command that succeeded, byte for byte. Err is always
// empty: a command that cannot be run or does not succeed ends the run with
// the fatal log line inside the call.
struct CmdResult {
  std::string stdout_text;
  std::string err;
};

// sudo -u zimbra /opt/zimbra/bin/morvctl --json <module> <cmd>
CmdResult CmdMorvctl(std::string_view module, std::string_view cmd);

// sudo -u zimbra /opt/zimbra/bin/zmcontrol <cmd>
CmdResult CmdZmcontrol(std::string_view cmd);

}  // namespace tarvik::morvctl

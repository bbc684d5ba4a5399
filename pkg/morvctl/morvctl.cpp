#include "pkg/morvctl/morvctl.hpp"

#include <utility>
#include <vector>

#include "pkg/fatal/fatal.hpp"
#include "pkg/morvctl/process.hpp"

namespace tarvik::morvctl {
namespace {

// Runs the command to its end, or ends the run. The tool's own standard
// error is dropped: the fatal line carries the status text alone.
CmdResult RunOrDie(const std::vector<std::string>& argv) {
  Exit exit = RunProgram(argv);
  if (!exit.err.empty()) Fatal(exit.err);
  return {std::move(exit.stdout_text), {}};
}

}  // namespace

CmdResult CmdMorvctl(std::string_view module, std::string_view cmd) {
  return RunOrDie({"sudo", "-u", "zimbra", "/opt/zimbra/bin/morvctl", "--json", std::string(module),
                   std::string(cmd)});
}

CmdResult CmdZmcontrol(std::string_view cmd) {
  return RunOrDie({"sudo", "-u", "zimbra", "/opt/zimbra/bin/zmcontrol", std::string(cmd)});
}

}  // namespace tarvik::morvctl

/*
 * Runs Zimbra's command-line tools through sudo as the zimbra user and returns what they print, or
 * the run's error text as a Failure.
 */
#include "tools.hpp"

#include <utility>
#include <vector>

#include "pkg/process/process.hpp"

namespace tarvik {
namespace {

Result<std::string> RunTool(const std::vector<std::string>& argv) {
  process::Exit exit = process::Run(argv);
  // On failure, any standard output already captured is dropped.
  if (!exit.err.empty()) return Failure{std::move(exit.err)};
  return std::move(exit.stdout_text);
}

}  // namespace

Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd) {
  return RunTool({"sudo", "-u", "zimbra", "/opt/zimbra/bin/morvctl", "--json", std::string(module),
                  std::string(cmd)});
}

Result<std::string> RunZmcontrol(std::string_view cmd) {
  // cmd stays one argument: spaces in it don't split it here.
  return RunTool({"sudo", "-u", "zimbra", "/opt/zimbra/bin/zmcontrol", std::string(cmd)});
}

}  // namespace tarvik

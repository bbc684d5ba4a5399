#include "tools.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "process/process.hpp"

namespace tarvik {
namespace {

std::string ToolPath(std::string_view name) {
  return std::string(kZimbraHome) + "/bin/" + std::string(name);
}

// The command as an administrator would type it after "sudo -u zimbra".
std::string CommandText(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Runs command (the tool's path and its arguments) as the user zimbra,
// taking at most stdout_cap of its standard output.
Result<std::string> RunTool(const std::vector<std::string>& command, std::size_t stdout_cap) {
  std::vector<std::string> argv(kAsZimbra.begin(), kAsZimbra.end());
  argv.insert(argv.end(), command.begin(), command.end());
  Result<std::string> output = process::Output(argv, stdout_cap);
  if (output.Ok() || output.Fault().kind != Failure::Kind::kBound) return output;
  // A bound that we enforced names the command it ended; the child's own
  // end ("exit status 3") is shown as it is.
  Failure cut = std::move(output).Fault();
  cut.text = CommandText(command) + ": " + cut.text;
  return cut;
}

}  // namespace

Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd) {
  return RunTool({ToolPath("morvctl"), "--json", std::string(module), std::string(cmd)},
                 kSuiteAnswerCap);
}

Result<std::string> RunZmcontrol(std::string_view cmd) {
  return RunTool({ToolPath("zmcontrol"), std::string(cmd)}, kReleaseCap);
}

}  // namespace tarvik

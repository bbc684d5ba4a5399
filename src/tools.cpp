#include "tools.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "process/process.hpp"

namespace tarvik {
namespace {

std::string ToolPath(std::string_view home, std::string_view name) {
  return std::string(home) + "/bin/" + std::string(name);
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
  const DailyCommand command{DailyCommand::Tool::kMorvctl, module, cmd};
  return RunTool(CommandWords(command), OutputCap(command));
}

Result<std::string> RunZmcontrol(std::string_view cmd) {
  const DailyCommand command{DailyCommand::Tool::kZmcontrol, "", cmd};
  return RunTool(CommandWords(command), OutputCap(command));
}

std::vector<std::string> CommandWords(const DailyCommand& command, std::string_view home) {
  if (command.tool == DailyCommand::Tool::kZmcontrol) {
    return {ToolPath(home, "zmcontrol"), std::string(command.command)};
  }
  return {ToolPath(home, "morvctl"), "--json", std::string(command.module),
          std::string(command.command)};
}

std::string CommandText(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

Result<std::string> RunDailyCommand(const DailyCommand& command) {
  if (command.tool == DailyCommand::Tool::kZmcontrol) return RunZmcontrol(command.command);
  return RunMorvctl(command.module, command.command);
}

}  // namespace tarvik

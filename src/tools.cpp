#include "tools.hpp"

#include <utility>
#include <vector>

#include "process/process.hpp"

namespace tarvik {
namespace {

// The command as an administrator would type it after "sudo -u zimbra".
std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (std::size_t i = 3; i < argv.size(); ++i) {
    if (i > 3) text += ' ';
    text += argv[i];
  }
  return text;
}

Result<std::string> RunTool(const std::vector<std::string>& argv, std::size_t stdout_cap) {
  Result<std::string> output = process::Output(argv, stdout_cap);
  if (output.Ok() || output.Fault().kind != Failure::Kind::kBound) return output;
  // A bound that we enforced names the command it ended; the child's own
  // end ("exit status 3") is shown as it is.
  Failure cut = std::move(output).TakeFailure();
  cut.text = CommandText(argv) + ": " + cut.text;
  return cut;
}

}  // namespace

Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd) {
  return RunTool({"sudo", "-u", "zimbra", "/opt/zimbra/bin/morvctl", "--json", std::string(module),
                  std::string(cmd)},
                 kSuiteAnswerCap);
}

Result<std::string> RunZmcontrol(std::string_view cmd) {
  return RunTool({"sudo", "-u", "zimbra", "/opt/zimbra/bin/zmcontrol", std::string(cmd)},
                 kReleaseCap);
}

}  // namespace tarvik

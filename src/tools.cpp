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
  process::Exit exit = process::Run(argv, stdout_cap);
  if (exit.err.empty()) return std::move(exit.stdout_text);
  // A bound that we enforced names the command it ended; the child's own
  // end ("exit status 3") is shown as it is.
  if (exit.cut != process::Cut::kNone) return Failure{CommandText(argv) + ": " + exit.err};
  return Failure{std::move(exit.err)};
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

// The suite's tool and the mail server's control tool, run as user zimbra
// through sudo: what the daily report asks of the host.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace tarvik {

// The most standard output taken of each tool. The suite answers in a few
// KiB (1.5 KiB the largest of the answers the tests model on it) and
// zmcontrol -v in one line of about 90 bytes; the bounds are hundreds of
// times that, and keep each answer, and so every text of the daily record,
// small enough for a time-series pipeline and the run's memory small.
inline constexpr std::size_t kSuiteAnswerCap = std::size_t{1} << 20;
inline constexpr std::size_t kReleaseCap = std::size_t{64} << 10;

// What every tool's command line starts with: it runs as the user zimbra.
inline constexpr std::array<std::string_view, 3> kAsZimbra = {"sudo", "-u", "zimbra"};

// Standard output of a command that succeeded, byte for byte, or why it did
// not: the runner's status text alone, the tool's own standard error dropped.
// A tool that prints more than its cap is ended, and the failure names it:
// "/opt/zimbra/bin/zmcontrol -v: output over 64 KiB".
// sudo -u zimbra /opt/zimbra/bin/morvctl --json <module> <cmd>
Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd);

// sudo -u zimbra /opt/zimbra/bin/zmcontrol <cmd>
Result<std::string> RunZmcontrol(std::string_view cmd);

// One command of the daily report. The suite's tool answers in JSON, which
// the report applies to the suite's block; the control tool prints the
// release text.
struct DailyCommand {
  enum class Tool { kMorvctl, kZmcontrol };
  Tool tool;
  // The suite's module; empty for the control tool.
  std::string_view module;
  std::string_view command;
};

// Every command the daily report runs, in the order it runs them. The
// daily run, the setup check and the sudo rules (rendered from this table by
// the build) all take them from here: sudo matches a command's words
// exactly, so a command written anywhere else would fail on every host.
inline constexpr std::array kDailyCommands = {
    DailyCommand{DailyCommand::Tool::kMorvctl, "core", "getVersion"},
    DailyCommand{DailyCommand::Tool::kMorvctl, "core", "getLicenseInfo"},
    DailyCommand{DailyCommand::Tool::kMorvctl, "backup", "getBackupInfo"},
    DailyCommand{DailyCommand::Tool::kZmcontrol, "", "-v"},
};

// A word that a sudo rule holds as it is: letters, digits, '-' and '_'
// (sudo would read a space, ',', ':', '=' or '\' as syntax).
constexpr bool PlainWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr bool PlainCommands(const auto& commands) {
  for (const DailyCommand& c : commands) {
    const bool module_ok =
        c.tool == DailyCommand::Tool::kMorvctl ? PlainWord(c.module) : c.module.empty();
    if (!module_ok || !PlainWord(c.command)) return false;
  }
  return true;
}
static_assert(PlainCommands(kDailyCommands), "a daily command that sudo rules cannot hold");

// The command's words as sudo runs them after "sudo -u zimbra": the tool's
// path under home, then its arguments.
std::vector<std::string> CommandWords(const DailyCommand& command,
                                      std::string_view home = kZimbraHome);

// The words joined by single spaces, as an administrator types them and a
// sudo rule holds them.
std::string CommandText(const std::vector<std::string>& words);

// The most of the command's standard output that is taken: the suite's
// answer or the release text's cap.
constexpr std::size_t OutputCap(const DailyCommand& command) {
  return command.tool == DailyCommand::Tool::kZmcontrol ? kReleaseCap : kSuiteAnswerCap;
}

// Runs the command through RunMorvctl or RunZmcontrol.
Result<std::string> RunDailyCommand(const DailyCommand& command);

}  // namespace tarvik

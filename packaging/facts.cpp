// tarvik-facts: prints the facts that the installed files take from the
// sources, so that each is written once. Run by the build, never installed:
//
//   tarvik-facts cmake           a CMake script that sets the variables the
//                                units and the sudo rules are rendered with
//   tarvik-facts daily-commands  the daily commands, one a line, as the sudo
//                                rules allow them
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "budgets.hpp"
#include "tools.hpp"

namespace tarvik {
namespace {

// A time as systemd writes one: "10min", "12min 20s", "30s".
std::string UnitTime(std::chrono::milliseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  const auto min = s / 60;
  const auto sec = s % 60;
  std::string text;
  if (min > 0) text = std::to_string(min) + "min";
  if (sec > 0 || min == 0) text += (text.empty() ? "" : " ") + std::to_string(sec) + "s";
  return text;
}

// The commands as the sudo rules' alias lists them: one a line, each line
// but the last continued, the later ones lined up under the first.
std::string SudoCommands(std::string_view indent) {
  std::string text;
  for (const DailyCommand& c : kDailyCommands) {
    if (!text.empty()) text.append(", \\\n").append(indent);
    text += CommandText(CommandWords(c));
  }
  return text;
}

void Set(std::string_view name, const std::string& value) {
  std::printf("set(%.*s [==[%s]==])\n", static_cast<int>(name.size()), name.data(), value.c_str());
}

void Budget(std::string_view mode, const budget::RunBudget& b) {
  const std::string prefix = "TARVIK_" + std::string(mode) + "_";
  Set(prefix + "PROBE_LIMIT", UnitTime(b.probe));
  Set(prefix + "COMPANION_LIMIT", UnitTime(b.companion_unit));
  Set(prefix + "STOP_LIMIT", UnitTime(b.stop));
}

int Run(std::string_view what) {
  if (what == "cmake") {
    std::printf("# Written by tarvik-facts, from src/tools.hpp and src/budgets.hpp.\n");
    // The alias's name and " = " stand before the first command.
    Set("TARVIK_DAILY_COMMANDS", SudoCommands(std::string(26, ' ')));
    Budget("HOURLY", budget::kHourly);
    Budget("DAILY", budget::kDaily);
    return 0;
  }
  if (what == "daily-commands") {
    for (const DailyCommand& c : kDailyCommands) {
      std::printf("%s\n", CommandText(CommandWords(c)).c_str());
    }
    return 0;
  }
  (void)std::fprintf(stderr, "usage: tarvik-facts cmake|daily-commands\n");
  return 2;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  const int status = tarvik::Run(argc == 2 ? argv[1] : "");
  // A file cut short would be read as the whole.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
  return status;
}

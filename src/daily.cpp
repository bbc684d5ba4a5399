#include "daily.hpp"

#include <array>
#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "json/reader.hpp"
#include "tools.hpp"

namespace tarvik {

namespace {

std::string_view UpTo(std::string_view s, char c) {
  return s.substr(0, s.find(c));
}

}  // namespace

Result<void> ParseRelease(std::string_view text, ReleaseBlock& release) {
  // zmcontrol prints one line, but the line feed may stand anywhere in what
  // comes back; leaving every one out keeps the word positions of that line.
  // Words are counted at every single space, empty ones included, and only
  // the ones used are kept: one pass, whatever the text holds.
  constexpr std::size_t kWordsUsed = 7;
  std::array<std::string, kWordsUsed> kept;
  std::size_t count = 1;  // n spaces make n+1 words
  for (const char c : text) {
    if (c == '\n') continue;
    if (c == ' ') {
      ++count;
    } else if (count == 3 || count == 4 || count == 7) {
      kept[count - 1].push_back(c);
    }
  }
  const std::size_t words = count;

  const std::string_view not_understood = "zmcontrol -v: release text not understood: ";
  if (words > 2) release.system = std::move(kept[2]);
  if (words > 3) release.edition = std::move(kept[3]);
  if (words < kWordsUsed) {
    return Failure{std::string(not_understood) + std::to_string(words) +
                   " words where 7 were expected"};
  }
  const std::string_view build = kept[6];
  const std::size_t underscore = build.find('_');
  release.version = build.substr(0, underscore);
  if (underscore == std::string_view::npos) {
    return Failure{std::string(not_understood) + "no \"_\" in its seventh word"};
  }
  release.patch = UpTo(UpTo(build.substr(underscore + 1), '_'), '.');
  return {};
}

ReleaseBlock ReadRelease(std::string_view text) {
  ReleaseBlock release;
  if (Result<void> parsed = ParseRelease(text, release); !parsed.Ok()) LogLine(parsed.Fault().text);
  return release;
}

void ApplyAnswer(SuiteAnswer& envelope, std::string_view answer) {
  // The suite's answers are taken for whatever they hold: a bad one must not
  // cost the others, nor the release block, so their errors go nowhere.
  (void)json::Decode(answer, envelope);
}

Result<DailyRecord> RunDaily() {
  // Each answer is decoded as soon as it is in and then dropped, so that at
  // most one tool's output is held at a time, however much each prints.
  SuiteAnswer envelope;
  std::string release;
  for (const DailyCommand& command : kDailyCommands) {
    TARVIK_ASSIGN_OR_RETURN(std::string answer, RunDailyCommand(command));
    if (command.tool == DailyCommand::Tool::kZmcontrol) {
      release = std::move(answer);
    } else {
      ApplyAnswer(envelope, answer);
    }
  }

  DailyRecord record;
  record.flux_zimbra.flux_zimbra_store = ReadRelease(release);
  record.flux_zimbra.flux_zimbra_morvane = std::move(envelope.response);
  return record;
}

}  // namespace tarvik

#include "daily.hpp"

#include <vector>

#include "pkg/fatal/fatal.hpp"
#include "pkg/json/reader.hpp"
#include "tools.hpp"

namespace tarvik {

namespace {

// Splits at every occurrence of sep: n separators always give n+1 pieces,
// empty ones included, so that positions in the text stay positions in the
// list.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == sep) {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

std::string_view UpTo(std::string_view s, char c) {
  return s.substr(0, s.find(c));
}

}  // namespace

ReleaseResult ParseRelease(std::string_view text) {
  // zmcontrol prints one line, but the line feed may stand anywhere in what
  // comes back; removing every one keeps the word positions of that line.
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    if (c != '\n') joined.push_back(c);
  }
  const std::vector<std::string_view> words = Split(joined, ' ');

  ReleaseResult r;
  if (words.size() > 2) r.release.system = words[2];
  if (words.size() > 3) r.release.edition = words[3];
  if (words.size() < 7) {
    r.err = "zmcontrol -v: release text not understood: " + std::to_string(words.size()) +
            " words where 7 were expected";
    return r;
  }
  const std::string_view build = words[6];
  const std::size_t underscore = build.find('_');
  r.release.version = build.substr(0, underscore);
  if (underscore == std::string_view::npos) {
    r.err = "zmcontrol -v: release text not understood: no \"_\" in its seventh word";
    return r;
  }
  r.release.patch = UpTo(UpTo(build.substr(underscore + 1), '_'), '.');
  return r;
}

ReleaseBlock ReadRelease(std::string_view text) {
  ReleaseResult r = ParseRelease(text);
  if (!r.err.empty()) LogLine(r.err);
  return std::move(r.release);
}

void ApplyAnswers(SuiteAnswer& envelope, std::string_view version, std::string_view licence,
                  std::string_view backup) {
  // The suite's answers are taken for whatever they hold: a bad one must not
  // cost the others, nor the release block, so their errors go nowhere.
  for (const std::string_view answer : {version, licence, backup}) {
    (void)json::Decode(answer, envelope);
  }
}

Result<DailyRecord> RunDaily() {
  Result<std::string> version = RunMorvctl("core", "getVersion");
  if (!version.Ok()) return std::move(version).TakeFailure();
  Result<std::string> licence = RunMorvctl("core", "getLicenseInfo");
  if (!licence.Ok()) return std::move(licence).TakeFailure();
  Result<std::string> backup = RunMorvctl("backup", "getBackupInfo");
  if (!backup.Ok()) return std::move(backup).TakeFailure();
  Result<std::string> release = RunZmcontrol("-v");
  if (!release.Ok()) return std::move(release).TakeFailure();

  DailyRecord record;
  record.flux_zimbra.flux_zimbra_store = ReadRelease(release.Value());
  SuiteAnswer envelope;
  ApplyAnswers(envelope, version.Value(), licence.Value(), backup.Value());
  record.flux_zimbra.flux_zimbra_morvane = std::move(envelope.response);
  return record;
}

}  // namespace tarvik

// The daily version report: the mail server's release as `zmcontrol -v`
// prints it, and what the suite's tool says about its own version, licence
// and backup, gathered from three JSON answers into one record.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "records.hpp"

namespace tarvik {

// The envelope of every answer of the suite's tool. Ok is decoded like any
// other member but never looked at: an answer with "ok" false still counts.
struct SuiteAnswer {
  bool ok = false;
  SuiteReport response;
  using T = SuiteAnswer;
  static constexpr auto fields =
      std::tuple{json::Field{"ok", &T::ok}, json::Field{"response", &T::response}};
};

// Fills release from the text of `zmcontrol -v`. Line feeds are removed and
// the text is split at every single space: system is word 2, edition word 3,
// version word 6 up to its first "_", and patch the part of word 6 after that
// "_" up to the next "_" or ".", whichever comes first. Text with fewer than
// seven words, or no "_" in word 6, fills what it has and fails saying why.
Result<void> ParseRelease(std::string_view text, ReleaseBlock& release);

// ParseRelease, with a log line on standard error when the text was not
// understood; the rest of the report is still worth printing.
ReleaseBlock ReadRelease(std::string_view text);

// Decodes one answer of the suite into the envelope, over what earlier
// answers put there, member by member, so that a member carried by several
// answers ends with the last one's value. The result is ignored: an answer
// that cannot be decoded contributes nothing.
void ApplyAnswer(SuiteAnswer& envelope, std::string_view answer);

// Runs the commands of kDailyCommands (tools.hpp) one after the other, in
// the table's order, each to completion: each answer of the suite's tool
// applied as soon as it is in and then dropped, the control tool's text
// read as the release. Returns the record; the first command that fails is
// the failure, and no later one runs.
Result<DailyRecord> RunDaily();

}  // namespace tarvik

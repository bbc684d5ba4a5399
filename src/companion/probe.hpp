// What both outputs of the companion start from: one run of the installed
// probe in one mode, within the companion's budget, its record read and
// checked against the records' own field tables, or one line saying why
// there is none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "budgets.hpp"
#include "promtext/promtext.hpp"

namespace tarvik {

// How one run of the probe went.
struct ProbeRun {
  std::string mode;  // "hourly" or "daily"
  double seconds = 0;
  // The record, as ReadRecord gives it; empty when the run gave none.
  std::string record;
  // Why the run gave no record: one line, control characters escaped, at
  // most kWhyMax bytes of the probe's own message in it; empty when it
  // gave one.
  std::string reason;
  [[nodiscard]] bool Ok() const { return reason.empty(); }
};

// The most of the probe's own message that goes into a reason: its fatal
// line is a few hundred bytes, but one may quote a server at length.
inline constexpr std::size_t kWhyMax = 1024;

// Runs the probe installed beside this program in mode ("hourly" or
// "daily") within its budget. Fails only of kind kStopped, when a stop
// signal came while the probe ran: the run is then to end as that signal
// would end it, reporting nothing.
Result<ProbeRun> RunProbe(const std::string& mode);

// The probe's output as a record of mode, one line without its line feed,
// or why it is not one. A record has the shape the probe prints: one line,
// every block and field present with its type; for the hourly one, whose
// numbers are all counts, none below zero. What is given back is the record
// as the project's JSON writer writes it, which is what the probe printed.
Result<std::string> ReadRecord(const std::string& mode, std::string_view out);

// The metrics of a record that ReadRecord gave.
std::vector<promtext::Family> RecordFamilies(const std::string& mode, std::string_view record);

// The reason for a run that failed: "tarvik -MODE: " and what failed
// (verdict), then ": " and the message of the probe's last line on standard
// error (its fatal line) without that line's date and time, escaped and cut
// at kWhyMax bytes where a character begins, "..." saying so.
std::string FailureReason(const std::string& mode, std::string_view verdict,
                          std::string_view last_line);

// The budget of mode, "hourly" or "daily".
const budget::RunBudget& BudgetOf(const std::string& mode);

// Seconds since the epoch, to the millisecond.
double NowSeconds();

// The probe installed beside this program, so that the pair is always one
// build, whatever PATH holds.
std::string ProbePath();

}  // namespace tarvik

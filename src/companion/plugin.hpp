// check_tarvik, the plugin that Icinga 2 and Nagios run on the mail host
// (through NRPE or the Icinga agent): it judges what tarvik-textfile last
// wrote (DIR/tarvik_MODE.prom) and answers in the monitoring plugins'
// conventions: one line, "TARVIK STATE - text | perfdata", and the exit
// status of that state. Each check is one concern of the alert catalogue
// (packaging/monitoring/catalogue): which alerts it judges, their severity,
// their texts and the defaults of its thresholds come from the table
// rendered from it (packaging/monitoring/nagios/checks.json), compiled in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "promtext/promtext.hpp"

namespace tarvik::plugin {

// The plugins' states, as their exit statuses.
enum class State { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

const char* StateName(State state);

// The worse of two states: UNKNOWN below CRITICAL and above WARNING, as a
// problem that is known outranks not knowing.
State Worse(State a, State b);

// A threshold in the plugins' range syntax: [@]start:end, "~" for minus
// infinity, start 0 when left out, end infinity when left out ("10:").
// A value alerts when it lies outside start..end, or inside it with "@".
struct Range {
  double start = 0;
  double end = 0;
  bool no_start = false;  // "~"
  bool no_end = false;    // "N:"
  bool inside = false;    // "@"
  std::string text;       // as given, for the performance data
  [[nodiscard]] bool Alerts(double value) const;
  // The bound that a sentence names: the end, or the start of "N:".
  [[nodiscard]] double Bound() const;
};

// A range, or "Range format incorrect" (start above end, an empty part, a
// number that does not parse).
Result<Range> ParseRange(std::string_view text);

// One sample of a textfile.
using Sample = promtext::Reading;

// What the companion last wrote for a mode: its samples, and when.
struct Textfile {
  std::vector<Sample> samples;
  double mtime = 0;
  // The value of name whose labels include each of match; none when there
  // is no such sample.
  [[nodiscard]] std::optional<double> Value(
      std::string_view name,
      const std::vector<std::pair<std::string, std::string>>& match = {}) const;
  [[nodiscard]] std::vector<const Sample*> All(std::string_view name) const;
};

// The alert catalogue as this route reads it.
struct Setting {
  double value = 0;
  double per = 1;
  std::string one;
  std::string many;
};
struct Alert {
  std::string check;
  State state = State::kWarning;  // its severity
  std::string summary;
};
struct Catalogue {
  double millis_from = 1e11;
  std::map<std::string, Setting> settings;
  std::map<std::string, Alert> alerts;
};

// checks.json as the build found it (a file the build writes).
std::string_view ChecksJson();
// The table compiled in, ChecksJson() read.
const Catalogue& Compiled();
// A setting's default as the alerts' texts show it ("26 hours", "95 %").
std::string ShownDefault(const Catalogue& catalogue, const std::string& name);
// A table in checks.json's form, or why not.
Result<Catalogue> ParseCatalogue(std::string_view json);

// What one run is asked, the command line's options.
struct Options {
  std::string check;  // runs, backup, licence, services, lockouts
  std::string mode = "hourly";
  std::string dir = "/var/lib/prometheus/node-exporter";
  std::optional<Range> warning;
  std::optional<Range> critical;
  std::optional<Range> usage;   // licence: accounts in % of licensed users
  std::optional<double> known;  // seconds
  std::optional<double> hold;   // seconds
  std::string host;             // the words' {host}
};

// The answer of a check.
struct Verdict {
  State state = State::kOk;
  std::string text;
  std::string perfdata;
};

// The files a check reads, by mode: none when the file does not exist;
// a failure when it cannot be read.
using Files = std::map<std::string, Result<std::optional<Textfile>>>;

// The modes that check reads ("hourly", "daily").
std::vector<std::string> ModesOf(const Options& options);

// Judges the files at now (seconds since the epoch) as options ask.
Verdict Judge(const Options& options, const Catalogue& catalogue, const Files& files, double now);

// The plugin's line: "TARVIK OK - text | perfdata\n".
std::string Line(const Verdict& verdict);

// A duration as a sentence shows it: "40 s", "12 min", "30 h", "4.5 days".
std::string Duration(double seconds);

}  // namespace tarvik::plugin

/*
 * Judges the metrics of the probe's textfiles for one check and words the answer as a monitoring
 * plugin's output line. ModesOf says which mode's file a check needs, Judge runs a Judging object
 * over the loaded files, and Line prints its verdict. Within Judging, a check method collects
 * problems, an OK text and performance data in Findings, which Sum reduces to the worst state and
 * one text. Thresholds and the setting values shown in texts are shared members: a default range
 * has to be set before a value is tested, and the value noted before Fire fills in the text.
 */
#include "companion/plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tarvik::plugin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The order of the states, from OK up.
int Rank(State s) {
  // UNKNOWN ranks above WARNING and below CRITICAL, so missing facts outweigh a warning but do not
  // hide a critical problem. Worse and the sorting in Sum both rely on this order.
  switch (s) {
    case State::kOk:
      return 0;
    case State::kWarning:
      return 1;
    case State::kUnknown:
      return 2;
    case State::kCritical:
      break;
  }
  return 3;
}

// A whole number for the whole text, or none ("abc" and "" are no number,
// unlike in the plugins' own parser, which reads them as 0).
std::optional<double> Number(std::string_view text) {
  // Without this test "" would pass as 0: strtod stops where it began, which for an empty text is
  // also its end.
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // "7x" is refused because strtod stops before the x; "inf", "nan" and numbers too large for a
  // double are refused as not finite.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The format must take exactly one double. The result is limited to the 63 characters that fit
// beside the terminator.
std::string Format(const char* format, double v) {
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A value as the performance data gives it: no exponent, at most three
// decimals, none when whole.
std::string PerfNumber(double v) {
  // Three decimals are printed first and then trimmed: 1.500 becomes 1.5, and 20.000 becomes "20."
  // and then "20". The point stops the trimming, so the zero of 20 stays. A small negative such as
  // -0.0001 ends as "-0" and is given as "0".
  std::string s = Format("%.3f", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// --- Texts --------------------------------------------------------------

// A setting's value in a sentence, as the catalogue's texts show a default:
// "26 hours", "95 %".
std::string Shown(const Setting& setting, double value) {
  // per is the number of base units in the unit shown: 93600 with a per of 3600 gives 26 and the
  // plural word. The singular is used for exactly 1.
  const double n = value / setting.per;
  return Format("%.6g", n) + " " + (n == 1 ? setting.one : setting.many);
}

using Words = std::map<std::string, std::string>;

// summary with each {word} replaced: {setting:NAME} by the value the check
// runs with (values, else the catalogue's default), the others from words.
std::string Fill(const std::string& summary, const Catalogue& cat, const Words& words,
                 const std::map<std::string, double>& values) {
  // One pass from left to right: text before a brace is copied, the word replaced, and pos moved
  // behind the closing brace. What is put in is not searched again, so braces within a failure
  // reason stay as they are.
  std::string out;
  std::size_t pos = 0;
  while (pos < summary.size()) {
    const std::size_t open = summary.find('{', pos);
    const std::size_t close = open == std::string::npos ? open : summary.find('}', open);
    // With no further complete {word}, the rest of the summary is copied as it stands after the
    // loop, an unclosed brace included.
    if (close == std::string::npos) break;
    out += summary.substr(pos, open - pos);
    const std::string key = summary.substr(open + 1, close - open - 1);
    // A value in values comes before the catalogue's default, so the text names the threshold that
    // was in force. A setting that the catalogue lacks leaves nothing in its place.
    if (key.rfind("setting:", 0) == 0) {
      const std::string name = key.substr(8);
      const auto it = cat.settings.find(name);
      const auto given = values.find(name);
      if (it != cat.settings.end()) {
        out += Shown(it->second, given != values.end() ? given->second : it->second.value);
      }
    } else if (const auto w = words.find(key); w != words.end()) {
      out += w->second;
    } else {
      // An unknown word stays visible in its braces.
      out += "{" + key + "}";
    }
    pos = close + 1;
  }
  return out + summary.substr(std::min(pos, summary.size()));
}

// --- Judging ------------------------------------------------------------

struct Problem {
  State state;
  std::string text;
};

// What a check found: its problems, the line when there are none, and its
// performance data.
struct Findings {
  std::vector<Problem> problems;
  std::string ok;
  std::vector<std::string> perf;
};

// Builds label=value, unit, warning range, critical range and, if given, the minimum, separated by
// semicolons. A usage of 95 with "@90:" as its warning range and a minimum of 0 becomes
// usage=95%;@90:;;0. A range that is not set leaves its place empty, so the later ones keep their
// position.
std::string Perf(const std::string& label, double value, const char* unit,
                 const std::optional<Range>& w, const std::optional<Range>& c,
                 std::optional<double> min = std::nullopt) {
  std::string s =
      label + "=" + PerfNumber(value) + unit + ";" + (w ? w->text : "") + ";" + (c ? c->text : "");
  if (min) s += ";" + PerfNumber(*min);
  return s;
}

// The state that -w and -c give value: CRITICAL, WARNING, or none.
std::optional<State> ByRanges(double value, const std::optional<Range>& w,
                              const std::optional<Range>& c) {
  // The critical range is tested first, since a value can lie in both.
  if (c && c->Alerts(value)) return State::kCritical;
  if (w && w->Alerts(value)) return State::kWarning;
  return std::nullopt;
}

Range DefaultRange(const std::string& text) {
  // The text must be a valid range, as the result is taken without a check. The callers pass a
  // constant or a setting's value formatted by PerfNumber.
  return ParseRange(text).Value();
}

// A setting as the default of the range that an alert of this severity
// takes: -w for a warning, -c for a critical one.
void DefaultThreshold(const Alert& alert, const std::optional<Range>& range,
                      std::optional<Range>& w, std::optional<Range>& c) {
  // One threshold given by the user switches the default off for both severities: with -c alone
  // there is no warning range.
  if (w || c || !range) return;
  (alert.state == State::kCritical ? c : w) = range;
}

class Judging {
 public:
  // Options, catalogue and files are held by reference and must outlive the object. The two ranges
  // are copies, because DefaultThreshold writes defaults into them.
  Judging(const Options& o, const Catalogue& cat, const Files& files, double now)
      : o_(o), cat_(cat), files_(files), now_(now), w_(o.warning), c_(o.critical) {}

  Verdict Run() {
    Findings f;
    // The runs check reads its file through File, because an old or failed run is what it reports.
    // The other checks go through Known, which requires a recent success; when it returns null it
    // has already added the UNKNOWN problem that Sum then reports.
    if (o_.check == "runs") {
      Runs(f);
    } else if (const Textfile* file =
                   Known(o_.check == "backup" || o_.check == "licence" ? "daily" : "hourly", f)) {
      if (o_.check == "backup") Backup(*file, f);
      if (o_.check == "licence") Licence(*file, f);
      if (o_.check == "services") Services(*file, f);
      if (o_.check == "lockouts") Lockouts(*file, f);
    }
    return Sum(f);
  }

 private:
  // at() throws std::out_of_range for a name the catalogue does not have, so an alert or setting
  // renamed in the check table has to be renamed in this class too.
  const Alert& AlertOf(const std::string& name) const { return cat_.alerts.at(name); }
  double SettingOf(const std::string& name) const { return cat_.settings.at(name).value; }

  // The summary is filled in at once, with values_ and mode_ as they are now; whatever the text
  // should show must be set before the call. host and mode replace entries of the same name in
  // extra.
  void Fire(Findings& f, const std::string& alert, State state, const Words& extra = {}) {
    Words words = extra;
    words["host"] = o_.host;
    words["mode"] = mode_;
    f.problems.push_back({state, Fill(AlertOf(alert).summary, cat_, words, values_)});
  }

  // The file of mode, or the UNKNOWN that says why there is none.
  const Textfile* File(const std::string& mode, Findings& f) {
    // Set before anything can fail, because FailureOf and Fire read it.
    mode_ = mode;
    const std::string path = o_.dir + "/tarvik_" + mode + ".prom";
    const auto it = files_.find(mode);
    // Two cases end here: the mode was not loaded, or loading failed and left its own message.
    if (it == files_.end() || !it->second.Ok()) {
      f.problems.push_back(
          {State::kUnknown, it == files_.end() ? "cannot read " + path : it->second.Fault().text});
      return nullptr;
    }
    // Loading went well but found no file, which is told apart from a file that cannot be read.
    if (!it->second.Value()) {
      f.problems.push_back({State::kUnknown, "no " + path + ": tarvik-textfile " + mode +
                                                 " has not written it (is its timer enabled?)"});
      return nullptr;
    }
    const Textfile& file = *it->second.Value();
    // Tests that the metric is there, not its value: after a failed run it is 0 and the file is
    // still usable.
    if (!file.Value("tarvik_probe_success", {{"mode", mode}})) {
      f.problems.push_back(
          {State::kUnknown, path + " holds no tarvik_probe_success: not tarvik-textfile's output"});
      return nullptr;
    }
    return &file;
  }

  // The reason given for the current mode, or an empty text when the file has no such sample. File
  // must have set mode_ first.
  std::string FailureOf(const Textfile& file) const {
    for (const Sample* s : file.All("tarvik_probe_failure_info")) {
      if (s->Label("mode") == mode_) return s->Label("reason").value_or("");
    }
    return "";
  }

  // The file of mode when its facts are known: a success within the bound.
  const Textfile* Known(const std::string& mode, Findings& f) {
    const Textfile* file = File(mode, f);
    if (file == nullptr) return nullptr;
    const std::string failure = FailureOf(*file);
    const std::string since = failure.empty() ? "" : ", the last run failed: " + failure;
    const std::optional<double> last =
        file->Value("tarvik_probe_last_success_timestamp_seconds", {{"mode", mode}});
    if (!last) {
      f.problems.push_back({State::kUnknown, "tarvik -" + mode + " has not succeeded yet" + since});
      return nullptr;
    }
    // The user's bound replaces the catalogue's. An age equal to the bound is still accepted, and
    // a failed last run does not matter here while the last success is recent enough.
    const double known = o_.known.value_or(SettingOf("known_seconds"));
    if (now_ - *last > known) {
      f.problems.push_back({State::kUnknown, "the last success of tarvik -" + mode + " was " +
                                                 Duration(now_ - *last) + " ago, more than the " +
                                                 Duration(known) + " its facts are known for" +
                                                 since});
      return nullptr;
    }
    // Kept for Backup, which measures the age of a scan from this moment.
    last_success_ = *last;
    return file;
  }

  void Runs(Findings& f) {
    const Textfile* file = File(o_.mode, f);
    if (file == nullptr) return;
    // The setting depends on the mode, such as daily_stale_seconds, and Crossed stores the bound
    // under the same name.
    const std::string stale = o_.mode + "_stale_seconds";
    DefaultThreshold(AlertOf("TarvikProbeStale"), DefaultRange(PerfNumber(SettingOf(stale))), w_,
                     c_);
    // Taken from the file's modification time and not from the last success. The file is written
    // after failed runs too, so this age shows whether the probe runs at all; whether it succeeds
    // is tested separately below.
    const double age = now_ - file->mtime;
    if (const std::optional<State> s = Crossed(age, stale)) {
      Fire(f, "TarvikProbeStale", *s, {{"label:file", "tarvik_" + o_.mode + ".prom"}});
    }
    if (file->Value("tarvik_probe_success", {{"mode", o_.mode}}) == 0.0) {
      Fire(f, "TarvikProbeFailing", AlertOf("TarvikProbeFailing").state);
      // Adds the reason to the problem that Fire has just appended, so nothing may be added in
      // between.
      f.problems.back().text += ": " + FailureOf(*file);
    }
    const std::optional<double> last =
        file->Value("tarvik_probe_last_success_timestamp_seconds", {{"mode", o_.mode}});
    // Used when there is no problem, so the last run succeeded and the file's age is the age of
    // that success.
    f.ok = "tarvik -" + o_.mode + " succeeded " + Duration(age) + " ago";
    f.perf.push_back(Perf("age", age, "s", w_, c_, 0));
    if (const std::optional<double> d =
            file->Value("tarvik_probe_duration_seconds", {{"mode", o_.mode}})) {
      f.perf.push_back(Perf("duration", *d, "s", std::nullopt, std::nullopt, 0));
    }
    if (last) f.perf.push_back(Perf("last_success_age", now_ - *last, "s", {}, {}, 0));
  }

  // The state that -w and -c give value, and the setting that the texts
  // name as the bound of the range it crossed.
  std::optional<State> Crossed(double value, const std::string& setting) {
    const std::optional<State> s = ByRanges(value, w_, c_);
    // Records the bound that was crossed, so that with -w 3600 the text speaks of 3600 seconds and
    // not of the catalogue's default. This has to happen before Fire.
    if (s) values_[setting] = (*s == State::kCritical ? c_ : w_)->Bound();
    return s;
  }

  // A date of the suite in seconds: it reports milliseconds or seconds.
  double Seconds(double raw) const { return raw >= cat_.millis_from ? raw / 1000 : raw; }

  void Backup(const Textfile& file, Findings& f) {
    // A file without this metric is treated like one where it is 0.
    const double configured = file.Value("tarvik_suite_backup_configured").value_or(0);
    if (configured != 1) {
      f.ok = "no backup configured";
      return;
    }
    const double raw = file.Value("tarvik_suite_backup_last_scan_raw").value_or(0);
    for (const Sample* s : file.All("tarvik_suite_backup_check")) {
      if (s->value == 0) {
        Fire(f, "TarvikBackupTargetUnusable", AlertOf("TarvikBackupTargetUnusable").state,
             {{"label:check", s->Label("check").value_or("")}});
      }
    }
    // 0 stands for no scan so far. Returning here keeps an age counted from the epoch out of the
    // texts and the performance data.
    if (raw == 0) {
      Fire(f, "TarvikBackupNeverRan", AlertOf("TarvikBackupNeverRan").state);
      return;
    }
    // The age is measured at the last successful report, since a later scan cannot be known yet. A
    // scan at 1718323200000, read as milliseconds, and a success at 1718409600 give 86400 seconds,
    // shown as "24 h".
    const double age = last_success_ - Seconds(raw);
    DefaultThreshold(AlertOf("TarvikBackupOld"),
                     DefaultRange(PerfNumber(SettingOf("backup_max_age_seconds"))), w_, c_);
    if (const std::optional<State> s = Crossed(age, "backup_max_age_seconds")) {
      Fire(f, "TarvikBackupOld", *s);
    }
    f.ok = "the last backup scan was " + Duration(age) + " old at the last report";
    f.perf.push_back(Perf("backup_age", age, "s", w_, c_));
  }

  void Licence(const Textfile& file, Findings& f) {
    // A missing metric compares unequal to 1.0 and so counts as false.
    const bool expired = file.Value("tarvik_suite_licence_expired") == 1.0;
    const bool grace = file.Value("tarvik_suite_licence_within_grace") == 1.0;
    const double end_raw = file.Value("tarvik_suite_licence_end_raw").value_or(0);
    const double start_raw = file.Value("tarvik_suite_licence_start_raw").value_or(0);
    // Meaningful only when end_raw is not 0, which means no end date; the uses below that can
    // raise a problem or add performance data test for it.
    const double left = Seconds(end_raw) - now_;
    // The date is compared with the present time as well, so a licence that ran out after the last
    // report is noticed. A grace period takes the place of this alert with its own.
    if ((expired || (end_raw != 0 && left <= 0)) && !grace) {
      Fire(f, "TarvikLicenceExpired", AlertOf("TarvikLicenceExpired").state);
    }
    if (grace) Fire(f, "TarvikLicenceWithinGrace", AlertOf("TarvikLicenceWithinGrace").state);
    // The colon at the end makes the setting a lower limit: "2592000:" alerts when fewer than
    // 2592000 seconds are left.
    DefaultThreshold(AlertOf("TarvikLicenceEndingSoon"),
                     DefaultRange(PerfNumber(SettingOf("licence_ending_seconds")) + ":"), w_, c_);
    // An expired licence, or one in its grace period, has been reported above and is not reported
    // again as ending soon.
    if (end_raw != 0 && left > 0 && !expired && !grace) {
      if (const std::optional<State> s = Crossed(left, "licence_ending_seconds")) {
        Fire(f, "TarvikLicenceEndingSoon", *s);
      }
    }
    if (file.Value("tarvik_suite_licence_not_yet_valid") == 1.0 ||
        (start_raw != 0 && Seconds(start_raw) > now_)) {
      Fire(f, "TarvikLicenceNotYetValid", AlertOf("TarvikLicenceNotYetValid").state);
    }
    f.ok = end_raw == 0 ? "the licence has no end date"
                        : "the licence ends in " + Duration(std::max(left, 0.0));
    if (end_raw != 0) f.perf.push_back(Perf("licence_left", left, "s", w_, c_));

    const std::optional<double> users = file.Value("tarvik_suite_licence_users");
    const std::optional<double> accounts = file.Value("tarvik_suite_licence_accounts");
    // Without a positive number of licensed users there is nothing to divide by, so usage is left
    // out of both the problems and the performance data.
    if (!users || *users <= 0 || !accounts) return;
    const double percent = *accounts / *users * 100;
    // The setting is a ratio and the range is in percent: 0.95 becomes "@95:". The @ turns the
    // range round, so that it alerts from 95 upwards; "95:" would alert below 95. 1480 accounts of
    // 2000 users are 74 % and raise nothing.
    const Range usage = o_.usage.value_or(
        DefaultRange("@" + PerfNumber(SettingOf("licence_usage_ratio") * 100) + ":"));
    // Back from percent to the ratio in which the setting is kept, before Fire shows it.
    values_["licence_usage_ratio"] = usage.Bound() / 100;
    if (usage.Alerts(percent)) {
      Fire(f, "TarvikLicenceUsageHigh", AlertOf("TarvikLicenceUsageHigh").state,
           {{"percent", Format("%.4g", percent) + " %"}});
    }
    f.perf.push_back(Perf("usage", percent, "%", usage, std::nullopt, 0));
  }

  void Services(const Textfile& file, Findings& f) {
    const double hold = o_.hold.value_or(SettingOf("service_hold_seconds"));
    values_["service_hold_seconds"] = hold;
    // The range "0" alerts as soon as one service is counted as gone.
    DefaultThreshold(AlertOf("TarvikServiceNotEnabled"), DefaultRange("0"), w_, c_);
    std::vector<std::string> gone;
    std::string enabled;
    for (const Sample* s : file.All("tarvik_service_enabled")) {
      const std::string service = s->Label("zimbra_service").value_or("");
      if (s->value == 1) {
        enabled += (enabled.empty() ? "" : ", ") + service;
        continue;
      }
      const std::optional<double> last = file.Value("tarvik_service_last_enabled_timestamp_seconds",
                                                    {{"zimbra_service", service}});
      // A service that is off counts as gone while its last enabled time is less than hold ago.
      // With a hold of 3600 seconds it is reported at 600 and no longer at 3600. One without a
      // recorded time is not counted, so a service that was not used on this host raises nothing.
      if (last && now_ - *last < hold) gone.push_back(service);
    }
    const double n = static_cast<double>(gone.size());
    // The ranges apply to the number of services gone; the resulting state is then given to each
    // of them in a problem of its own.
    if (const std::optional<State> s = ByRanges(n, w_, c_)) {
      for (const std::string& service : gone) {
        Fire(f, "TarvikServiceNotEnabled", *s, {{"label:zimbra_service", service}});
      }
    }
    f.ok = "enabled in the directory: " + (enabled.empty() ? std::string("none") : enabled);
    f.perf.push_back(Perf("not_enabled", n, "", w_, c_, 0));
  }

  void Lockouts(const Textfile& file, Findings& f) {
    // No default threshold is set here: without -w or -c the count is reported as OK. A missing
    // sample counts as 0.
    const double n = file.Value("tarvik_accounts", {{"status", "lockout"}}).value_or(0);
    const std::string text = PerfNumber(n) + " accounts in lockout";
    if (const std::optional<State> s = ByRanges(n, w_, c_)) f.problems.push_back({*s, text});
    f.ok = text;
    f.perf.push_back(Perf("lockout", n, "", w_, c_, 0));
  }

  static Verdict Sum(Findings& f) {
    Verdict v;
    // Puts the worst problem first in the text. The sort is stable, so problems of the same state
    // stay in the order in which the check found them.
    std::stable_sort(f.problems.begin(), f.problems.end(), [](const Problem& a, const Problem& b) {
      return Rank(a.state) > Rank(b.state);
    });
    for (const Problem& p : f.problems) {
      v.state = Worse(v.state, p.state);
      v.text += (v.text.empty() ? "" : ", ") + p.text;
    }
    // The OK text is used when nothing was found; the performance data is given in either case.
    if (f.problems.empty()) v.text = f.ok;
    for (const std::string& p : f.perf) v.perfdata += (v.perfdata.empty() ? "" : " ") + p;
    return v;
  }

  const Options& o_;
  const Catalogue& cat_;
  const Files& files_;
  double now_;
  // These start as the user's -w and -c and may receive a default from DefaultThreshold, so the
  // performance data shows the ranges that were really applied.
  std::optional<Range> w_;
  std::optional<Range> c_;
  std::string mode_;
  // Set by Known when it returns a file; the runs check does not use it.
  double last_success_ = 0;
  // The settings' values that this run's thresholds give, for the texts.
  std::map<std::string, double> values_;
};

}  // namespace

const char* StateName(State state) {
  switch (state) {
    case State::kOk:
      return "OK";
    case State::kWarning:
      return "WARNING";
    case State::kCritical:
      return "CRITICAL";
    case State::kUnknown:
      break;
  }
  return "UNKNOWN";
}

State Worse(State a, State b) {
  return Rank(a) >= Rank(b) ? a : b;
}

bool Range::Alerts(double value) const {
  // Both ends belong to the range: "10" does not alert at 10, while "@10:20" does.
  const bool within = (no_start || value >= start) && (no_end || value <= end);
  return inside ? within : !within;
}

double Range::Bound() const {
  // The number that a text can name as the limit: 5 for "5", for "~:5" and for "5:", where the
  // open end leaves the start.
  return no_end ? start : end;
}

Result<Range> ParseRange(std::string_view text) {
  const Failure bad{"Range format incorrect"};
  Range r;
  // The text is kept as given, with its @, because the performance data repeats it.
  r.text = std::string(text);
  std::string_view s = text;
  if (!s.empty() && s.front() == '@') {
    r.inside = true;
    s.remove_prefix(1);
  }
  const std::size_t colon = s.find(':');
  // Without a colon the whole text is the end: "10" has an empty first part and the second part
  // "10". An empty first part leaves the start at its default, and "~" removes the lower limit.
  const std::string_view first = colon == std::string_view::npos ? "" : s.substr(0, colon);
  const std::string_view second = colon == std::string_view::npos ? s : s.substr(colon + 1);
  if (first == "~") {
    r.no_start = true;
  } else if (!first.empty()) {
    const std::optional<double> v = Number(first);
    if (!v) return bad;
    r.start = *v;
  }
  if (second.empty()) {
    // Refuses "" and "@", which have neither a number nor a colon. With a colon, as in "5:", a
    // missing end means no upper limit.
    if (colon == std::string_view::npos) return bad;
    r.no_end = true;
    r.end = kInfinity;
  } else {
    const std::optional<double> v = Number(second);
    if (!v) return bad;
    r.end = *v;
  }
  // "20:10" is refused, "10:10" is accepted. The order is compared only when both ends are set.
  if (!r.no_start && !r.no_end && r.start > r.end) return bad;
  return r;
}

// Returns the first sample of that name whose labels include the pairs in match; further labels on
// it are ignored, and an empty match takes the first sample of the name. A label that is absent
// does not match, even against an empty text.
std::optional<double> Textfile::Value(
    std::string_view name, const std::vector<std::pair<std::string, std::string>>& match) const {
  for (const Sample& s : samples) {
    if (s.name != name) continue;
    const bool all = std::all_of(match.begin(), match.end(),
                                 [&](const auto& kv) { return s.Label(kv.first) == kv.second; });
    if (all) return s.value;
  }
  return std::nullopt;
}

// The pointers refer to samples in this Textfile and are valid while it exists and its samples
// stay unchanged. They keep the order of the file.
std::vector<const Sample*> Textfile::All(std::string_view name) const {
  std::vector<const Sample*> out;
  for (const Sample& s : samples) {
    if (s.name == name) out.push_back(&s);
  }
  return out;
}

Result<Catalogue> ParseCatalogue(std::string_view json) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object; the next
  // line thus catches both broken text and JSON of another type.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Failure{"the check table is not JSON"};
  // at() and get() throw for a missing key or a wrong type, and the handler turns that into a
  // Failure, so no partly filled catalogue is returned.
  try {
    Catalogue cat;
    cat.millis_from = doc.at("millis_from").get<double>();
    for (const auto& [name, s] : doc.at("settings").items()) {
      cat.settings[name] = Setting{s.at("default").get<double>(), s.at("per").get<double>(),
                                   s.at("one").get<std::string>(), s.at("many").get<std::string>()};
    }
    for (const auto& [name, a] : doc.at("alerts").items()) {
      // Any severity other than "critical" is read as a warning.
      const std::string severity = a.at("severity").get<std::string>();
      cat.alerts[name] = Alert{a.at("check").get<std::string>(),
                               severity == "critical" ? State::kCritical : State::kWarning,
                               a.at("summary").get<std::string>()};
    }
    return cat;
  } catch (const nlohmann::json::exception& e) {
    return Failure{std::string("the check table: ") + e.what()};
  }
}

// Throws std::out_of_range when the catalogue has no setting of this name.
std::string ShownDefault(const Catalogue& catalogue, const std::string& name) {
  const Setting& setting = catalogue.settings.at(name);
  return Shown(setting, setting.value);
}

const Catalogue& Compiled() {
  // Parsed at the first call and kept until the program ends, so the reference stays valid. The
  // built-in table has to parse, as the result is taken without a check.
  static const Catalogue kCatalogue = ParseCatalogue(ChecksJson()).Value();
  return kCatalogue;
}

// Has to agree with the modes that Judging::Run picks: a mode that is not loaded ends there as
// UNKNOWN with "cannot read".
std::vector<std::string> ModesOf(const Options& options) {
  if (options.check == "runs") return {options.mode};
  if (options.check == "backup" || options.check == "licence") return {"daily"};
  return {"hourly"};
}

// The time is passed in as seconds since the epoch, so the same input gives the same verdict. The
// arguments need to live only for this call.
Verdict Judge(const Options& options, const Catalogue& catalogue, const Files& files, double now) {
  return Judging(options, catalogue, files, now).Run();
}

std::string Line(const Verdict& verdict) {
  // One line, whose first "|" starts the performance data: a reason quoted
  // from the file keeps neither of its own. Nor a ";", which Nagios turns
  // into ":" (its logs separate fields with it) and Icinga 2 keeps: the
  // text is the same on both.
  std::string text = verdict.text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '|', '/');
  std::replace(text.begin(), text.end(), ';', ',');
  std::string line = std::string("TARVIK ") + StateName(verdict.state) + " - " + text;
  if (!verdict.perfdata.empty()) line += " | " + verdict.perfdata;
  return line + "\n";
}

std::string Duration(double seconds) {
  // The unit is chosen by the size without the sign, so negative spans are worded like positive
  // ones.
  const double s = std::abs(seconds);
  const char* sign = seconds < 0 ? "-" : "";
  // A larger unit starts at two of it: 90 seconds stay "90 s", 5400 are "90 min", 93600 are "26 h"
  // and 216000 are "2.5 days". Hours and days show up to three significant digits, seconds and
  // minutes are rounded to whole numbers.
  if (s < 120) return sign + Format("%.0f", s) + " s";
  if (s < 7200) return sign + Format("%.0f", s / 60) + " min";
  if (s < 172800) return sign + Format("%.3g", s / 3600) + " h";
  return sign + Format("%.3g", s / 86400) + " days";
}

}  // namespace tarvik::plugin

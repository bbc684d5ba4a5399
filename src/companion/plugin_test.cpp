/*
 * Tests the monitoring plugin from its smallest part outwards: the range syntax, the compiled
 * alert table, the judgement, the output line, and last the built program itself. The judgement
 * tests need neither disk nor clock: small builders compose textfile samples relative to one fixed
 * time, promtext parses them, and Judge gets the result with that time as its now. Expected
 * states, texts and thresholds come from the compiled catalogue, so a change of its defaults or
 * wording shows up here too. The last test runs the program found through TARVIK_BINARY_DIR
 * against a real directory and real time, and looks at its exit status and standard output.
 */
#include "companion/plugin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik::plugin {
namespace {

// Each range is tried with values on both sides and on its bounds. Bounds belong to the range:
// with "10:20" the values 10 and 20 stay quiet, while "@10:20" turns the same three cases round
// and alerts at both. A bare "10" means 0..10, so -1 alerts although it is below the number given.
TEST(Range, AlertsAsThePluginsRangesDo) {
  struct Case {
    const char* range;
    std::vector<double> alert;
    std::vector<double> quiet;
  };
  const Case cases[] = {
      {"10", {-1, 15, 20, 25}, {0, 5, 10}},
      {"10:", {0, 5, 9.5}, {10, 15, 1e12}},
      {"~:10", {15, 20, 25}, {-1e12, 0, 10}},
      {"10:20", {0, 5, 25}, {10, 15, 20}},
      {"@10:20", {10, 15, 20}, {0, 5, 25}},
      {"@95:", {95, 96, 200}, {94.99, 0}},
      {"0", {1, 2}, {0}},
  };
  for (const Case& c : cases) {
    const Result<Range> r = ParseRange(c.range);
    ASSERT_TRUE(r.Ok()) << c.range;
    // The range must keep the user's spelling, since the performance data repeat it: the licence
    // cases below expect "@95:" back and not a normalised form.
    EXPECT_EQ(r.Value().text, c.range);
    for (double v : c.alert) EXPECT_TRUE(r.Value().Alerts(v)) << c.range << " " << v;
    for (double v : c.quiet) EXPECT_FALSE(r.Value().Alerts(v)) << c.range << " " << v;
  }
  // "20:10" fails for its order, "1:x" and "abc" for the number, "10::" for its second colon. "~"
  // stands for infinity only as a start, so alone, where the end belongs, it is refused.
  for (const char* bad : {"20:10", "abc", "", "@", "1:x", "~", "10::"}) {
    const Result<Range> r = ParseRange(bad);
    ASSERT_FALSE(r.Ok()) << bad;
    // The text is the same for each bad input and does not name it; the command line puts the
    // option and its value in front, as in "-w 20:10: Range format incorrect" in the last test.
    EXPECT_EQ(r.Fault().text, "Range format incorrect");
  }
}

// Looks up names only, so an entry missing from the table fails here by its name instead of as a
// wrong verdict further down. Further entries in the table do no harm.
TEST(Catalogue, CompiledTableHoldsEveryAlertTheChecksJudge) {
  const Catalogue& cat = Compiled();
  for (const char* name :
       {"TarvikProbeFailing", "TarvikProbeStale", "TarvikBackupNeverRan", "TarvikBackupOld",
        "TarvikBackupTargetUnusable", "TarvikLicenceExpired", "TarvikLicenceWithinGrace",
        "TarvikLicenceEndingSoon", "TarvikLicenceNotYetValid", "TarvikLicenceUsageHigh",
        "TarvikServiceNotEnabled"}) {
    EXPECT_TRUE(cat.alerts.count(name)) << name;
  }
  for (const char* name :
       {"hourly_stale_seconds", "daily_stale_seconds", "known_seconds", "backup_max_age_seconds",
        "licence_ending_seconds", "licence_usage_ratio", "service_hold_seconds"}) {
    EXPECT_TRUE(cat.settings.count(name)) << name;
  }
}

// The now of the judgement tests. File times and sample dates are offsets from it, so ages come
// out exact. Even in milliseconds, 1.8e12, it is a whole number that a double holds exactly.
constexpr double kNow = 1800000000;

// A file as tarvik-textfile writes it for mode: the run's health, then
// the facts (when there was a success).
std::string Health(const std::string& mode, bool ok, std::optional<double> last_ago,
                   const std::string& reason = "") {
  // The success and duration samples are written for failed runs as well. The reason goes into its
  // label unescaped, so it must hold no quote, backslash or newline.
  std::string s = "tarvik_probe_success{mode=\"" + mode + "\"} " + (ok ? "1" : "0") + "\n" +
                  "tarvik_probe_duration_seconds{mode=\"" + mode + "\"} 0.25\n";
  // Without a last success the sample is left out, not written as 0. The "never succeeded" case
  // relies on that difference.
  if (last_ago) {
    s += "tarvik_probe_last_success_timestamp_seconds{mode=\"" + mode + "\"} " +
         std::to_string(static_cast<long long>(kNow - *last_ago)) + "\n";
  }
  if (!ok) s += "tarvik_probe_failure_info{mode=\"" + mode + "\",reason=\"" + reason + "\"} 1\n";
  return s;
}

std::string Number(double v) {
  // Cuts to a whole number, because std::to_string on a double would add six decimals. Fractions
  // are lost, so the offsets used here are whole seconds.
  return std::to_string(static_cast<long long>(v));
}

// The daily facts the backup and licence checks read; dates in ms.
struct Daily {
  // The defaults describe a healthy host: a scan one hour old, a licence with 200 days left and
  // 120 of 150 users, which is 80 %. A case changes just the field it is about, so whatever alerts
  // comes from that field.
  bool configured = true;
  double scan_ago = 3600;  // 0: never
  bool exists = true;
  double end_in = 200 * 86400.0;  // 0: no end date
  double start_ago = 100 * 86400.0;
  bool expired = false;
  bool grace = false;
  bool not_yet_valid = false;
  double accounts = 120;
  double users = 150;  // 0: none
  double unit = 1000;  // ms
  [[nodiscard]] std::string Text() const {
    std::string s = "tarvik_suite_backup_configured " + std::string(configured ? "1" : "0") + "\n";
    // The scan is dated back from kNow - 60, the last success that ok_daily reports, and not from
    // kNow. With scan_ago 3600 it lies 3660 s before kNow but was 3600 s old at that success,
    // which is the backup_age the case expects. The 0 for never is written as it is, before any
    // scaling by unit.
    s += "tarvik_suite_backup_last_scan_raw " +
         Number(scan_ago == 0 ? 0 : (kNow - 60 - scan_ago) * unit) + "\n";
    s += "tarvik_suite_backup_check{check=\"exists\"} " + std::string(exists ? "1" : "0") + "\n";
    s += "tarvik_suite_backup_check{check=\"writable\"} 1\n";
    s += "tarvik_suite_licence_end_raw " + Number(end_in == 0 ? 0 : (kNow + end_in) * unit) + "\n";
    s += "tarvik_suite_licence_start_raw " + Number((kNow - start_ago) * unit) + "\n";
    s += "tarvik_suite_licence_expired " + std::string(expired ? "1" : "0") + "\n";
    s += "tarvik_suite_licence_within_grace " + std::string(grace ? "1" : "0") + "\n";
    s += "tarvik_suite_licence_not_yet_valid " + std::string(not_yet_valid ? "1" : "0") + "\n";
    s += "tarvik_suite_licence_accounts " + Number(accounts) + "\n";
    // An unlimited licence is shown by the absence of this sample. A written 0 would be a
    // different input, and one that a percentage cannot be taken of.
    if (users > 0) s += "tarvik_suite_licence_users " + Number(users) + "\n";
    return s;
  }
};

// The hourly facts: each service enabled or not, with the time it was last.
std::string Hourly(double lockout, const std::string& mta_enabled, double mta_last_ago) {
  // ldap stays enabled and was seen 60 s ago, so only mta can cause an alert. Its last enabled
  // time is written even when it is disabled, since that is what tells a service just lost from
  // one gone for long.
  return "tarvik_service_enabled{zimbra_service=\"ldap\"} 1\n"
         "tarvik_service_enabled{zimbra_service=\"mta\"} " +
         mta_enabled +
         "\n"
         "tarvik_service_last_enabled_timestamp_seconds{zimbra_service=\"ldap\"} " +
         Number(kNow - 60) +
         "\n"
         "tarvik_service_last_enabled_timestamp_seconds{zimbra_service=\"mta\"} " +
         Number(kNow - mta_last_ago) + "\ntarvik_accounts{status=\"lockout\"} " + Number(lockout) +
         "\n";
}

// One row of the table in the Judge test. The text is compared as a beginning and the performance
// data as a part, so a row states just what matters to it.
struct Case {
  const char* name;
  Options options;
  // None stands for a file that does not exist, which is a different case from a file with foreign
  // contents.
  std::optional<std::string> file;  // the one file the check reads
  double age;                       // of the file
  State state;
  std::string text;
  std::string perf;
};

// The directory is never opened, as Judge gets its files ready read; "/d" and "mail1" are there to
// be found again in the expected texts.
Options Of(const std::string& check, const std::string& mode = "hourly") {
  Options o;
  o.check = check;
  o.mode = mode;
  o.dir = "/d";
  o.host = "mail1";
  return o;
}

// A null pointer leaves that range unset. Giving one range also drops the default of the other:
// with -c 3600 alone the runs check reports "age=4000s;;3600;0", without the usual 7200 as its
// warning. The strings must be valid ranges, as Value() is taken without a check.
Options With(Options o, const char* w, const char* c) {
  if (w != nullptr) o.warning = ParseRange(w).Value();
  if (c != nullptr) o.critical = ParseRange(c).Value();
  return o;
}

TEST(Judge, EachCheckGivesTheStateAndTextOfTheCatalogue) {
  const std::string ok_daily = Health("daily", true, 60);
  const std::string ok_hourly = Health("hourly", true, 60);
  Daily old_scan;
  old_scan.scan_ago = 30 * 3600.0;
  // For the case where the runs have failed since a success one day ago. A 60 hour scan was then
  // about 36 hours old, still over the limit of 26; the 30 hour scan above would have been only
  // about 6 hours old.
  Daily older_scan;
  older_scan.scan_ago = 60 * 3600.0;
  // The same scan date in seconds, 1799891940 instead of 1799891940000. Both rows expect 108000 s,
  // so the unit must be told from the size of the number, for which the catalogue has millis_from.
  Daily old_scan_s = old_scan;
  old_scan_s.unit = 1;
  Daily no_backup;
  no_backup.configured = false;
  no_backup.scan_ago = 0;
  // Differs from no_backup only in being configured, which turns the same missing scan from OK
  // into CRITICAL. The 0 must not be read as a date in 1970, which would give the text of an old
  // backup.
  Daily never;
  never.scan_ago = 0;
  Daily target;
  target.exists = false;
  Daily ending;
  ending.end_in = 20 * 86400.0;
  // The end date has passed but the expired flag stays false, and CRITICAL is still expected: the
  // date is enough. flagged below is the reverse, a flag with 200 days left, and future does the
  // same for a start date that lies a day ahead.
  Daily ended;
  ended.end_in = -86400;
  Daily ended_in_grace = ended;
  ended_in_grace.grace = true;
  Daily flagged;
  flagged.expired = true;
  Daily future;
  future.start_ago = -86400;
  // Exactly at the threshold: 95 of 100 is 95 %, and "@95:" alerts on its bound, so the row
  // expects WARNING and not OK.
  Daily full;
  full.accounts = 95;
  full.users = 100;
  Daily unlimited;
  unlimited.users = 0;
  // Where a text names a limit, it is the one that was crossed for the state given. A scan 108000
  // s old with -w 86400 and -c 172800 is a WARNING "over 24 hours"; with -w 3600 and -c 100800 it
  // is CRITICAL and says 28 hours, the critical bound. The two rows with mta gone for 1 and for 8
  // days lie on either side of the default hold.
  const Case cases[] = {
      {"runs ok", Of("runs"), ok_hourly, 600, State::kOk, "tarvik -hourly succeeded 10 min ago",
       "age=600s;7200;;0 duration=0.25s;;;0 last_success_age=60s;;;0"},
      {"runs failing", Of("runs"), Health("hourly", false, 4000, "tarvik -hourly: exit status 1"),
       60, State::kWarning, "tarvik -hourly fails on mail1: tarvik -hourly: exit status 1", ""},
      {"runs stale", Of("runs", "daily"), Health("daily", true, 60), 200000, State::kWarning,
       "tarvik_daily.prom on mail1 is not being refreshed", "age=200000s;172800;;0"},
      {"runs stale past -c", With(Of("runs"), nullptr, "3600"), ok_hourly, 4000, State::kCritical,
       "tarvik_hourly.prom on mail1 is not being refreshed", "age=4000s;;3600;0"},
      {"runs missing", Of("runs"), std::nullopt, 0, State::kUnknown,
       "no /d/tarvik_hourly.prom: tarvik-textfile hourly has not written it", ""},
      {"not our file", Of("runs"), "x 1\n", 0, State::kUnknown,
       "/d/tarvik_hourly.prom holds no tarvik_probe_success", ""},
      {"backup ok", Of("backup"), ok_daily + Daily().Text(), 60, State::kOk,
       "the last backup scan was 60 min old at the last report", "backup_age=3600s;;93600"},
      {"backup old", Of("backup"), ok_daily + old_scan.Text(), 60, State::kCritical,
       "The last backup scan on mail1 was over 26 hours old", "backup_age=108000s;;93600"},
      {"backup old, dates in seconds", Of("backup"), ok_daily + old_scan_s.Text(), 60,
       State::kCritical, "The last backup scan on mail1 was over 26 hours old",
       "backup_age=108000s;;93600"},
      {"backup old as -w says", With(Of("backup"), "86400", "172800"), ok_daily + old_scan.Text(),
       60, State::kWarning, "The last backup scan on mail1 was over 24 hours old",
       "backup_age=108000s;86400;172800"},
      {"backup past -c of two ranges", With(Of("backup"), "3600", "100800"),
       ok_daily + old_scan.Text(), 60, State::kCritical,
       "The last backup scan on mail1 was over 28 hours old", "backup_age=108000s;3600;100800"},
      {"runs stale past -w, named", With(Of("runs"), "1800", nullptr), ok_hourly, 4000,
       State::kWarning, "tarvik_hourly.prom on mail1 is not being refreshed", "age=4000s;1800;;0"},
      {"backup never ran", Of("backup"), ok_daily + never.Text(), 60, State::kCritical,
       "The suite's backup on mail1 is configured but never ran", ""},
      {"no backup", Of("backup"), ok_daily + no_backup.Text(), 60, State::kOk,
       "no backup configured", ""},
      {"backup target", Of("backup"), ok_daily + target.Text(), 60, State::kCritical,
       "The backup target on mail1 fails its exists check", ""},
      {"backup unknown: too old", Of("backup"),
       Health("daily", true, 4 * 86400.0) + old_scan.Text(), 60, State::kUnknown,
       "the last success of tarvik -daily was 4 days ago, more than the 3 days its facts are known "
       "for",
       ""},
      {"backup kept while the runs fail", Of("backup"),
       Health("daily", false, 86400, "tarvik -daily: timeout") + older_scan.Text(), 60,
       State::kCritical, "The last backup scan on mail1 was over 26 hours old", ""},
      {"backup unknown: never succeeded", Of("backup"), Health("daily", false, {}, "boom"), 60,
       State::kUnknown, "tarvik -daily has not succeeded yet, the last run failed: boom", ""},
      {"licence ok", Of("licence"), ok_daily + Daily().Text(), 60, State::kOk,
       "the licence ends in 200 days", "licence_left=17280000s;2592000:; usage=80%;@95:;;0"},
      {"licence ending", Of("licence"), ok_daily + ending.Text(), 60, State::kWarning,
       "The suite's licence on mail1 ends within 30 days", "licence_left=1728000s;2592000:;"},
      {"licence ended", Of("licence"), ok_daily + ended.Text(), 60, State::kCritical,
       "The suite's licence on mail1 has expired", ""},
      {"licence ended, flag false, in grace", Of("licence"), ok_daily + ended_in_grace.Text(), 60,
       State::kCritical, "The suite's licence on mail1 has ended and is within its grace interval",
       ""},
      {"licence flagged expired", Of("licence"), ok_daily + flagged.Text(), 60, State::kCritical,
       "The suite's licence on mail1 has expired", ""},
      {"licence not yet valid", Of("licence"), ok_daily + future.Text(), 60, State::kWarning,
       "The suite's licence on mail1 is not valid yet", ""},
      {"licence usage at the threshold", Of("licence"), ok_daily + full.Text(), 60, State::kWarning,
       "The suite on mail1 uses 95 % of its licensed users", "usage=95%;@95:;;0"},
      {"licence unlimited", Of("licence"), ok_daily + unlimited.Text(), 60, State::kOk,
       "the licence ends in 200 days", ""},
      {"services ok", Of("services"), ok_hourly + Hourly(0, "1", 60), 60, State::kOk,
       "enabled in the directory: ldap, mta", "not_enabled=0;0;;0"},
      {"service gone", Of("services"), ok_hourly + Hourly(0, "0", 86400), 60, State::kWarning,
       "The mta service is no longer enabled in the directory for mail1", "not_enabled=1;0;;0"},
      {"service gone past the hold", Of("services"), ok_hourly + Hourly(0, "0", 8 * 86400.0), 60,
       State::kOk, "enabled in the directory: ldap", "not_enabled=0;0;;0"},
      {"lockouts", Of("lockouts"), ok_hourly + Hourly(12, "1", 60), 60, State::kOk,
       "12 accounts in lockout", "lockout=12;;;0"},
      {"lockouts past -w", With(Of("lockouts"), "10", "100"), ok_hourly + Hourly(12, "1", 60), 60,
       State::kWarning, "12 accounts in lockout", "lockout=12;10;100;0"},
  };
  for (const Case& c : cases) {
    Files files;
    std::optional<Textfile> file;
    // The file's age and the last success inside it are set apart, so a fresh file can carry old
    // facts and a stale file a good result.
    if (c.file) file = Textfile{promtext::Read(*c.file), kNow - c.age};
    // ModesOf decides under which names the file is handed over, so the table need not repeat
    // which mode a check reads. Were there several, each would get the same contents.
    for (const std::string& mode : ModesOf(c.options)) files.emplace(mode, file);
    const Verdict v = Judge(c.options, Compiled(), files, kNow);
    EXPECT_EQ(v.state, c.state) << c.name << ": " << v.text;
    // The found text is cut to the expected length first, so words that follow it do not fail the
    // row.
    EXPECT_EQ(v.text.substr(0, c.text.size()), c.text) << c.name;
    EXPECT_NE(v.perfdata.find(c.perf), std::string::npos) << c.name << ": " << v.perfdata;
  }
}

TEST(Line, OneLineWithThePerformanceDataAfterTheOnlyBar) {
  // The bar starts the performance data, so one inside the text would end it too early; it becomes
  // a slash, the newline a space and the semicolon a comma. The semicolons of the performance data
  // must stay, as they part its fields.
  EXPECT_EQ(Line({State::kCritical, "a|b\nc;d", "x=1s;;2"}),
            "TARVIK CRITICAL - a/b c,d | x=1s;;2\n");
  EXPECT_EQ(Line({State::kUnknown, "why", ""}), "TARVIK UNKNOWN - why\n");
}

// The built plugin's command line, as the packaged plugins answer it.
TEST(CheckTarvik, CommandLineAsThePackagedPlugins) {
  // Checked before use, because building a std::string from a null pointer is undefined; the
  // assertion leaves the test at once.
  const char* build = std::getenv("TARVIK_BINARY_DIR");
  ASSERT_NE(build, nullptr);
  const std::string bin = std::string(build) + "/check_tarvik";
  testing::TestDir dir;
  // The program reads the real clock, so the file's fresh modification time is what makes it
  // current, and the expected start stops before the age.
  dir.Write("tarvik_hourly.prom", Health("hourly", true, 0), 0644);
  const std::string fifo = dir.Mkdir("fifo") + "/tarvik_hourly.prom";
  // Opening a FIFO for reading blocks until someone opens it for writing, which this test never
  // does. Only the plugin's own time limit can therefore end that run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string start;
  };
  // The range "~:-1" alerts on anything above -1, so a file of any age from 0 up sets it off
  // without waiting: status 1 through -w, 2 through -c. Help, version and usage errors leave with
  // 3, the status of UNKNOWN, so a wrongly set up check does not pass for OK. The backup run finds
  // no file, since only the hourly one was written.
  const Run runs[] = {
      {{"--help"}, 3, "check_tarvik v0.1.0\n"},
      {{"-h"}, 3, "check_tarvik v0.1.0\n"},
      {{"--version"}, 3, "check_tarvik v0.1.0 (tarvik 0.1.0)\n"},
      {{"-V"}, 3, "check_tarvik v0.1.0 (tarvik 0.1.0)\n"},
      {{"-x"}, 3, "Usage:\n"},
      {{"--no-such"}, 3, "Usage:\n"},
      {{}, 3, "check_tarvik: -C is one of"},
      {{"-C", "runs", "extra"}, 3, "check_tarvik: unexpected argument extra\n"},
      {{"-C", "runs", "-m", "weekly"}, 3, "check_tarvik: -m is hourly or daily"},
      {{"-C", "runs", "-w", "20:10"}, 3, "TARVIK UNKNOWN - -w 20:10: Range format incorrect\n"},
      {{"-C", "runs", "-t", "0"}, 3, "TARVIK UNKNOWN - -t 0: not a number of seconds above 0\n"},
      {{"-C", "runs", "-d", dir.Path()}, 0, "TARVIK OK - tarvik -hourly succeeded "},
      {{"-C", "runs", "-d", dir.Path(), "-w", "~:-1"}, 1, "TARVIK WARNING - tarvik_hourly.prom"},
      {{"-C", "runs", "-d", dir.Path(), "-c", "~:-1"}, 2, "TARVIK CRITICAL - tarvik_hourly.prom"},
      {{"-C", "backup", "-d", dir.Path()}, 3, "TARVIK UNKNOWN - no "},
      // A file that never gives its contents: the check ends at its -t.
      {{"-C", "runs", "-d", dir.Path() + "/fifo", "-t", "1"},
       3,
       "TARVIK UNKNOWN - check_tarvik timed out after 1 seconds\n"},
  };
  for (const Run& r : runs) {
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const Result<process::Exit> exit = process::Run(argv);
    ASSERT_TRUE(exit.Ok()) << exit.Fault().text;
    const std::string what = argv.size() > 1 ? argv[1] + " ..." : "(none)";
    // WEXITSTATUS means something only for a process that exited by itself, so a death by signal
    // has to stop the test here.
    ASSERT_TRUE(WIFEXITED(exit.Value().wait_status)) << what;
    EXPECT_EQ(WEXITSTATUS(exit.Value().wait_status), r.status) << what;
    EXPECT_EQ(exit.Value().stdout_text.substr(0, r.start.size()), r.start)
        << what << ": " << exit.Value().stdout_text;
    // Verdicts must be a single line: the first newline has to be the last character. Help and
    // usage texts run over several lines and are left out by their start.
    if (r.start.rfind("TARVIK", 0) == 0) {
      EXPECT_EQ(exit.Value().stdout_text.find('\n'), exit.Value().stdout_text.size() - 1) << what;
    }
  }
}

}  // namespace
}  // namespace tarvik::plugin

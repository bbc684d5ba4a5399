// The companion as its timers run it, on both of its routes, beside a
// stand-in probe that prints what a test asks: the textfile route's file in
// the textfile directory, and what the Zabbix route hands to zabbix_sender
// (a stand-in that keeps its input file, or the real one against a server
// that refuses or never answers). Each table runs on both routes: the same
// runs must give the same success, reason, last success and facts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "process/process.hpp"
#include "tests/harness/dated.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/records.hpp"
#include "tests/harness/runs.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik::testing {
namespace {

const std::string kHourly(kSampleHourly);

// kHourly with one text replaced.
std::string Hourly(const std::string& from, const std::string& to) {
  std::string r = kHourly;
  r.replace(r.find(from), from.size(), to);
  return r;
}

enum class Route { kTextfile, kZabbix };

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  return info.param == Route::kTextfile ? "Textfile" : "Zabbix";
}

// What a run reported, read back from its route's output.
struct Seen {
  std::optional<bool> success;
  std::string reason;  // "" when none was given
  std::optional<double> last_success;
  // The facts given: the hourly record's classes of service, and when each
  // service was last enabled.
  std::optional<double> cos;
  std::map<std::string, double> last_enabled;
};

// A label's value in the text format, unescaped.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      out.push_back(s[i] == 'n' ? '\n' : s[i]);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of a sample key (name{labels}) in a metrics file.
std::optional<double> Value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + key.size() + 2));
}

Seen FromTextfile(const std::string& text, const std::string& mode) {
  Seen seen;
  if (const auto s = Value(text, "tarvik_probe_success{mode=\"" + mode + "\"}")) {
    seen.success = *s == 1;
  }
  const std::string info = "\ntarvik_probe_failure_info{mode=\"" + mode + "\",reason=\"";
  if (const std::size_t at = text.find(info); at != std::string::npos) {
    const std::size_t from = at + info.size();
    seen.reason = Unescaped(text.substr(from, text.find("\"} 1\n", from) - from));
  }
  seen.last_success =
      Value(text, "tarvik_probe_last_success_timestamp_seconds{mode=\"" + mode + "\"}");
  seen.cos = Value(text, "tarvik_classes_of_service");
  for (const char* service : {"ldap", "proxy", "mta", "store"}) {
    const std::string key = "tarvik_service_last_enabled_timestamp_seconds{zimbra_service=\"" +
                            std::string(service) + "\"}";
    if (const auto t = Value(text, key)) seen.last_enabled[service] = *t;
  }
  return seen;
}

// The lines of a zabbix_sender input file, each "- KEY VALUE", the value
// read back as zabbix_sender reads a quoted field.
std::map<std::string, std::string> SenderValues(const std::string& file) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t nl = file.find('\n', at);
    const std::string line = file.substr(at, nl - at);
    at = nl == std::string::npos ? file.size() : nl + 1;
    const std::size_t space = line.find(' ', 2);
    if (line.substr(0, 2) != "- " || space == std::string::npos || line[space + 1] != '"' ||
        line.back() != '"') {
      ADD_FAILURE() << "not a line of the sender's input: " << line;
      continue;
    }
    std::string value;
    for (std::size_t i = space + 2; i + 1 < line.size(); ++i) {
      if (line[i] == '\\') ++i;
      value.push_back(line[i]);
    }
    out[line.substr(2, space - 2)] = value;
  }
  return out;
}

Seen FromZabbix(const std::map<std::string, std::string>& values, const std::string& mode) {
  Seen seen;
  const auto run = values.find("tarvik.run[" + mode + "]");
  if (run == values.end()) return seen;
  const nlohmann::json v = nlohmann::json::parse(run->second, nullptr, false);
  EXPECT_TRUE(v.is_object()) << "tarvik.run is no JSON: " << run->second;
  if (!v.is_object()) return seen;
  seen.success = v.value("success", -1) == 1;
  seen.reason = v.value("message", "");
  if (!v.contains("last_success")) return seen;
  const nlohmann::json& last = v["last_success"];
  seen.last_success = last["time"].get<double>();
  const nlohmann::json& cos = last["record"]["flux_zimbra"]["flux_zimbra_ldap"]["number_cos"];
  if (cos.is_number()) seen.cos = cos.get<double>();
  for (const auto& [service, when] : last["service_last_enabled"].items()) {
    seen.last_enabled[service] = when.get<double>();
  }
  // The record's own item goes only with the run that printed it, and holds
  // what the run item says.
  const auto record = values.find("tarvik.record[" + mode + "]");
  EXPECT_EQ(record != values.end(), *seen.success);
  if (record != values.end()) {
    EXPECT_EQ(nlohmann::json::parse(record->second), last["record"]);
  }
  return seen;
}

class Companion : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    const char* build = std::getenv("TARVIK_BINARY_DIR");
    ASSERT_NE(build, nullptr) << "run under ctest";
    bin_ = dir_.Mkdir("bin");
    out_ = dir_.Mkdir("out");
    state_ = dir_.Mkdir("state");
    std::filesystem::copy_file(std::string(build) + "/tarvik-textfile", bin_ + "/tarvik-textfile");
    std::filesystem::create_symlink("tarvik-textfile", bin_ + "/tarvik-zabbix");
    config_ = dir_.Write("zabbix_sender.conf",
                         "ServerActive=127.0.0.1:10051\nHostname=mail.example.com\n", 0644);
    // The stand-in zabbix_sender: keeps its arguments and input file, then
    // runs what a test put in sender-body, else answers as a server that
    // took both values.
    dir_.Script("bin/zabbix_sender",
                "echo \"$*\" >>'" + dir_.Path() + "/sender-calls'\n" +
                    "while [ $# -gt 0 ]; do [ \"$1\" != -i ] || cp \"$2\" '" + dir_.Path() +
                    "/sent'; shift; done\n" + "[ ! -f '" + dir_.Path() + "/sender-body' ] || . '" +
                    dir_.Path() + "/sender-body'\n" +
                    "echo 'Response from \"127.0.0.1:10051\": \"processed: 2; failed: 0; total: "
                    "2; seconds spent: 0.000055\"'\necho 'sent: 2; skipped: 0; total: 2'");
  }

  // The stand-in probe: its arguments go to a log, then body runs.
  void Probe(const std::string& body) const {
    dir_.Script("bin/tarvik", "echo \"$*\" >>'" + dir_.Path() + "/calls'\n" + body);
  }
  void Sender(const std::string& body) const { WriteFile(dir_.Path() + "/sender-body", body); }

  // What the run left, with err the text of its failure ("" for success).
  struct Ran : process::Exit {
    std::string err;
    std::string message;  // of its fatal line
  };

  Ran RunArgv(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    process::Options options;
    options.env = std::vector<std::string>{"PATH=" + bin_ + ":/usr/bin:/bin",
                                           "STATE_DIRECTORY=" + state_, "LANG=C.UTF-8"};
    options.env->insert(options.env->end(), env.begin(), env.end());
    std::filesystem::remove(dir_.Path() + "/sent");
    const Result<process::Exit> run = process::Run(argv, options);
    Ran ran;
    if (run.Ok()) static_cast<process::Exit&>(ran) = run.Value();
    ran.err = FailureText(run);
    ran.message = DatedMessage(ran.stderr_text).value_or(ran.stderr_text);
    return ran;
  }

  // One run of the route under test in mode.
  Ran Run(const std::string& mode, const std::vector<std::string>& env = {}) {
    if (GetParam() == Route::kTextfile)
      return RunArgv({bin_ + "/tarvik-textfile", mode, out_}, env);
    return RunArgv({bin_ + "/tarvik-zabbix", mode, config_}, env);
  }

  // What the last run of mode reported on the route under test.
  Seen Reported(const std::string& mode) const {
    if (GetParam() == Route::kTextfile) {
      return FromTextfile(ReadFile(out_ + "/tarvik_" + mode + ".prom"), mode);
    }
    return FromZabbix(SenderValues(ReadFile(dir_.Path() + "/sent")), mode);
  }

  TestDir dir_;
  std::string bin_;
  std::string out_;
  std::string state_;
  std::string config_;
};

INSTANTIATE_TEST_SUITE_P(Routes, Companion, ::testing::Values(Route::kTextfile, Route::kZabbix),
                         RouteName);

TEST_P(Companion, GoodRunReportsTheRecordAndItsTime) {
  Probe("echo '" + kHourly + "'");
  const Ran e = Run("hourly");
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(e.stderr_text, "");
  EXPECT_EQ(ReadFile(dir_.Path() + "/calls"), "-hourly\n");
  const Seen seen = Reported("hourly");
  EXPECT_EQ(seen.success, true);
  EXPECT_EQ(seen.reason, "");
  EXPECT_EQ(seen.cos, 3);
  const double now = static_cast<double>(time(nullptr));
  ASSERT_NE(seen.last_success, std::nullopt);
  EXPECT_GT(*seen.last_success, now - 60);
  EXPECT_LT(*seen.last_success, now + 60);
  EXPECT_EQ(seen.last_enabled, (std::map<std::string, double>{{"ldap", *seen.last_success},
                                                              {"mta", *seen.last_success},
                                                              {"store", *seen.last_success}}));
  EXPECT_TRUE(std::filesystem::exists(state_ + "/hourly.json"));
}

// Every way a run can fail, on both routes: the run is reported failed with
// the one reason its fatal line gives, and the last success's facts and
// time are reported again as they were.
TEST_P(Companion, FailedRunKeepsTheLastSuccessMarkedWithItsReason) {
  Probe("echo '" + kHourly + "'");
  ASSERT_EQ(Run("hourly").err, "");
  const Seen good = Reported("hourly");
  ASSERT_NE(good.last_success, std::nullopt);

  const std::string head = kHourly.substr(0, kHourly.rfind("mail.example.com"));
  struct Case {
    const char* label;
    std::string body;     // of the stand-in probe
    std::string message;  // the reason
    bool start = false;   // message is only its start
  };
  const std::vector<Case> cases = {
      {"probe fails",
       "echo '2026/12/20 10:00:00 ldap_sasl_bind: Can'\"'\"'t contact LDAP server' >&2; exit 1",
       "tarvik -hourly: exit status 1: ldap_sasl_bind: Can't contact LDAP server"},
      // Out of memory: the kernel's SIGKILL is no bound of ours.
      {"probe killed", "kill -KILL $$", "tarvik -hourly: signal: killed"},
      // The probe's own escapes stay as they are: nothing turns them back
      // into control bytes.
      {"escaped by the probe",
       R"(printf '%s\n' '2026/12/20 10:00:00 ldap: 49: line\nfix: x \033[31m red \c cut' >&2)"
       "; exit 1",
       R"(tarvik -hourly: exit status 1: ldap: 49: line\nfix: x \033[31m red \c cut)"},
      {"raw control bytes",
       R"(printf '2026/12/20 10:00:00 bad \001 byte \033[31m\r\n' >&2; exit 1)",
       R"(tarvik -hourly: exit status 1: bad \x01 byte \x1b[31m\r)"},
      {"much standard error",
       "head -c 200000 /dev/zero | tr '\\0' x >&2; echo >&2\n"
       "echo '2026/12/20 10:00:00 ldap_sasl_bind: Invalid credentials' >&2; exit 1",
       "tarvik -hourly: exit status 1: ldap_sasl_bind: Invalid credentials"},
      {"a kibibyte of message",
       "printf '2026/12/20 10:00:00 ' >&2; head -c 1023 /dev/zero | tr '\\0' x >&2;"
       " printf '\\303\\251' >&2; head -c 65536 /dev/zero | tr '\\0' y >&2; echo >&2; exit 1",
       "tarvik -hourly: exit status 1: " + std::string(1023, 'x') + "..."},
      {"not JSON", "echo 'Release 8.8.15'", "the probe's record: ", true},
      {"two lines", "echo '" + kHourly + "'; echo '" + kHourly + "'",
       "the probe did not print one line"},
      {"nothing", "exit 0", "the probe did not print one line"},
      {"a count as text",
       "echo '" + std::string(R"({"flux_zimbra":{"flux_zimbra_ldap":{"number_cos":"3"}}})") + "'",
       "the probe's record: ", true},
      {"empty object", "echo '{}'", "the probe's output is not a record"},
      {"null", "echo null", "the probe's output is not a record"},
      {"another document", R"(echo '{"hello":"world"}')", "the probe's output is not a record"},
      {"empty blocks", R"(echo '{"flux_zimbra":{}}')", "the probe's output is not a record"},
      {"a field missing", "echo '" + Hourly(R"("number_cos":3,)", "") + "'",
       "the probe's output is not a record"},
      {"a count below zero", "echo '" + Hourly(R"("number_dl":2)", R"("number_dl":-2)") + "'",
       "the probe's record: number_dl is below zero"},
      // What the probe prints is read up to the record's own bound, 1 MiB.
      {"a 15 MiB record",
       "printf '%s' '" + head + "'; head -c 15728640 /dev/zero | tr '\\0' x; echo '\"}}}'",
       "tarvik -hourly: output over 1 MiB"},
  };
  for (const Case& c : cases) {
    Probe(c.body);
    const Ran e = Run("hourly");
    EXPECT_EQ(e.err, "exit status 1") << c.label;
    EXPECT_EQ(c.start ? e.message.substr(0, c.message.size()) : e.message, c.message)
        << c.label << ": " << e.stderr_text.substr(0, 300);
    const Seen seen = Reported("hourly");
    EXPECT_EQ(seen.success, false) << c.label;
    EXPECT_EQ(seen.reason, e.message) << c.label;
    EXPECT_EQ(seen.last_success, good.last_success) << c.label;
    EXPECT_EQ(seen.cos, 3) << c.label;
    EXPECT_EQ(seen.last_enabled, good.last_enabled) << c.label;
  }
}

TEST_P(Companion, FirstRunFailingReportsNoFacts) {
  Probe("exit 3");
  const Ran e = Run("daily");
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message, "tarvik -daily: exit status 3");
  EXPECT_EQ(ReadFile(dir_.Path() + "/calls"), "-daily\n");
  const Seen seen = Reported("daily");
  EXPECT_EQ(seen.success, false);
  EXPECT_EQ(seen.reason, "tarvik -daily: exit status 3");
  EXPECT_EQ(seen.last_success, std::nullopt);
  EXPECT_TRUE(seen.last_enabled.empty());
}

// The probe's run is bounded (here shortened, as tests may), and a probe
// that overruns is ended and its end reported like any other failure.
TEST_P(Companion, EndsAProbeThatOverrunsItsBound) {
  Probe("exec sleep 30");
  const Ran e = Run("daily", {"TARVIK_TEST_COMMAND_TIME_MS=300"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message, "tarvik -daily: still running after 300 milliseconds");
  EXPECT_EQ(Reported("daily").success, false);
}

// A service that a record no longer has enabled keeps the time it last
// was, through later records and failed runs alike.
TEST_P(Companion, KeepsWhenEachServiceWasLastEnabled) {
  Probe("echo '" + kHourly + "'");
  ASSERT_EQ(Run("hourly").err, "");
  const double first = *Reported("hourly").last_success;
  Probe("sleep 0.1; echo '" + Hourly(R"("number_mta_server":1)", R"("number_mta_server":0)") + "'");
  ASSERT_EQ(Run("hourly").err, "");
  const Seen second = Reported("hourly");
  ASSERT_GT(*second.last_success, first);
  const std::map<std::string, double> want = {
      {"ldap", *second.last_success}, {"mta", first}, {"store", *second.last_success}};
  EXPECT_EQ(second.last_enabled, want);
  Probe("exit 1");
  EXPECT_EQ(Run("hourly").err, "exit status 1");
  EXPECT_EQ(Reported("hourly").last_enabled, want);
}

// The state is read back only when it can be ours: a time we can have
// written, a record the probe can have printed.
TEST_P(Companion, ReadsBackOnlyAPlausibleState) {
  Probe("exit 1");
  for (const std::string& state :
       {std::string(R"({"time":-5,"record":)") + kHourly + "}",
        std::string(R"({"time":1e308,"record":)") + kHourly + "}",
        std::string(R"({"time":99999999999,"record":)") + kHourly + "}",
        std::string(R"({"time":1766200000,"record":{"flux_zimbra":{}}})"), std::string("{}")}) {
    WriteFile(state_ + "/hourly.json", state);
    EXPECT_EQ(Run("hourly").err, "exit status 1") << state;
    const Seen seen = Reported("hourly");
    EXPECT_EQ(seen.last_success, std::nullopt) << state;
    EXPECT_EQ(seen.cos, std::nullopt) << state;
  }
  WriteFile(state_ + "/hourly.json", R"({"time":1766200000,"record":)" + kHourly + "}");
  EXPECT_EQ(Run("hourly").err, "exit status 1");
  EXPECT_EQ(Reported("hourly").last_success, 1766200000);
  EXPECT_EQ(Reported("hourly").cos, 3);
}

// Without a state directory to write to, the run still reports what it
// found, and fails saying that a later failure would lose the facts.
TEST_P(Companion, SaysWhenTheStateCannotBeKept) {
  Probe("echo '" + kHourly + "'");
  const Ran e = Run("hourly", {"STATE_DIRECTORY=" + dir_.Path() + "/missing"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message, "cannot keep the last success in " + dir_.Path() +
                           "/missing: create a file in " + dir_.Path() +
                           "/missing: no such file or directory");
  EXPECT_EQ(Reported("hourly").success, true);
  EXPECT_EQ(Reported("hourly").cos, 3);
}

// Started with its standard descriptors closed, the companion opens each
// on /dev/null first, so that neither the probe's pipes nor the temporary
// file take one of their numbers and get what is meant for them.
TEST_P(Companion, OpensClosedStandardDescriptorsOnDevNull) {
  Probe("for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd >>'" + dir_.Path() + "/fds'; done\n" +
        "echo '" + kHourly + "'");
  const std::vector<std::string> route =
      GetParam() == Route::kTextfile
          ? std::vector<std::string>{bin_ + "/tarvik-textfile", "hourly", out_}
          : std::vector<std::string>{bin_ + "/tarvik-zabbix", "hourly", config_};
  std::vector<std::string> argv = {"/bin/sh", "-c", R"(exec "$0" "$@" <&- >&- 2>&-)"};
  argv.insert(argv.end(), route.begin(), route.end());
  EXPECT_EQ(RunArgv(argv).err, "");
  EXPECT_EQ(ReadFile(dir_.Path() + "/fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(Reported("hourly").success, true);
}

class Textfile : public Companion {};
INSTANTIATE_TEST_SUITE_P(Route, Textfile, ::testing::Values(Route::kTextfile), RouteName);

TEST_P(Textfile, WritesAFileNodeExporterCanRead) {
  Probe("echo '" + kHourly + "'");
  ASSERT_EQ(Run("hourly").err, "");
  const std::string text = ReadFile(out_ + "/tarvik_hourly.prom");
  EXPECT_NE(text.find("\ntarvik_accounts{status=\"active\"} 4\n"), std::string::npos);
  EXPECT_NE(text.find("\ntarvik_service_enabled{zimbra_service=\"proxy\"} 0\n"), std::string::npos);
  EXPECT_GE(Value(text, "tarvik_probe_duration_seconds{mode=\"hourly\"}"), 0);
  struct stat st {};
  ASSERT_EQ(stat((out_ + "/tarvik_hourly.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
}

// A run killed between creating its temporary file and the rename leaves
// it behind; the next run removes those of its own name that are older
// than a run can last, and nothing else.
TEST_P(Textfile, RemovesTemporariesThatAKilledRunLeft) {
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  const auto make = [&](const std::string& entry, bool aged) {
    WriteFile(out_ + "/" + entry, "partial");
    if (aged) std::filesystem::last_write_time(out_ + "/" + entry, old);
  };
  make(".tarvik_hourly.prom.Ab12Cd", true);
  make(".tarvik_hourly.prom.Ef34Gh", true);
  make(".tarvik_hourly.prom.Xy56Zw", false);  // a run that is still going
  make(".tarvik_daily.prom.Ab12Cd", true);    // the other mode's
  make(".tarvik_hourly.prom.Ab12Cd7", true);  // not a name we give
  make("tarvik_hourly.prom.Ab12Cd", true);
  std::filesystem::create_directory(out_ + "/.tarvik_hourly.prom.Dir123");
  std::filesystem::last_write_time(out_ + "/.tarvik_hourly.prom.Dir123", old);
  Probe("echo '" + kHourly + "'");
  EXPECT_EQ(Run("hourly").err, "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(out_)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".tarvik_daily.prom.Ab12Cd", ".tarvik_hourly.prom.Ab12Cd7",
                                      ".tarvik_hourly.prom.Dir123", ".tarvik_hourly.prom.Xy56Zw",
                                      "tarvik_hourly.prom", "tarvik_hourly.prom.Ab12Cd"}));
}

TEST_P(Textfile, UsageAndUnwritableDirectory) {
  Probe("echo '" + kHourly + "'");
  const std::string textfile = bin_ + "/tarvik-textfile";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"hourly"},
                                             {"weekly", out_},
                                             {"-hourly", out_},
                                             {"hourly", out_, "x"},
                                             {"hourly", ""},
                                             {"check", out_, "x"},
                                             {"check", ""},
                                             {"check", "--daily", out_, "x"},
                                             {"check", "--daily", ""},
                                             {"check", out_, "--daily"},
                                             {"zabbix"},
                                             {"zabbix", "weekly"},
                                             {"zabbix", "hourly", ""},
                                             {"zabbix", "hourly", config_, "x"}}) {
    std::vector<std::string> argv = {textfile};
    argv.insert(argv.end(), args.begin(), args.end());
    const Ran e = RunArgv(argv);
    EXPECT_EQ(e.err, "exit status 2");
    EXPECT_EQ(e.stderr_text.rfind("usage: tarvik-textfile hourly|daily DIR\n", 0), 0U);
  }
  EXPECT_EQ(RunArgv({textfile, "--help"}).err, "");
  // Under its other name it takes the Zabbix route's operands only.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"check"}, {"hourly", config_, "x"}, {"weekly"}}) {
    std::vector<std::string> argv = {bin_ + "/tarvik-zabbix"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunArgv(argv).err, "exit status 2");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/calls"));

  const Ran e = RunArgv({textfile, "hourly", out_ + "/missing"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message, "create a file in " + out_ + "/missing: no such file or directory");
}

class Zabbix : public Companion {
 protected:
  std::string Calls() const { return ReadFile(dir_.Path() + "/sender-calls"); }
};
INSTANTIATE_TEST_SUITE_P(Route, Zabbix, ::testing::Values(Route::kZabbix), RouteName);

// zabbix_sender is run without a shell, bounded, with the configuration
// given, and with the host's own name only when the configuration has none.
TEST_P(Zabbix, RunsTheSenderWithTheConfiguration) {
  Probe("echo '" + kHourly + "'");
  ASSERT_EQ(Run("hourly").err, "");
  const std::string calls = Calls();
  EXPECT_EQ(calls.rfind("-vv -c " + config_ + " -t 20 -i ", 0), 0U) << calls;
  EXPECT_EQ(calls.find(" -s "), std::string::npos) << calls;

  WriteFile(config_, "ServerActive=zabbix.example.net\n");
  ASSERT_EQ(Run("hourly").err, "");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_NE(Calls().find(" -s " + std::string(host) + "\n"), std::string::npos) << Calls();
  // Its input file does not outlive the run.
  const std::string last = Calls().substr(Calls().rfind("-i ") + 3);
  EXPECT_FALSE(std::filesystem::exists(last.substr(0, last.find(' '))));
}

// The run is told apart from the sending: a failure to send names the
// server and what the sender said, and the run's own failure too.
TEST_P(Zabbix, SendingFailuresNameTheServerAndWhy) {
  const std::string to = "zabbix_sender failed: sending to 127.0.0.1:10051: ";
  struct Case {
    const char* label;
    std::string probe;
    std::string sender;
    std::vector<std::string> env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unreachable",
       "echo '" + kHourly + "'",
       "echo 'zabbix_sender [7]: DEBUG: In connect_to_server() [127.0.0.1]:10051'\n"
       "echo 'zabbix_sender [7]: DEBUG: Unable to connect to [127.0.0.1]:10051 [cannot connect "
       "to [[127.0.0.1]:10051]: [111] Connection refused]'\necho 'Sending failed.'; exit 1",
       {},
       to + "exit status 1: Unable to connect to [127.0.0.1]:10051 [cannot connect to "
            "[[127.0.0.1]:10051]: [111] Connection refused]"},
      {"refused values",
       "echo '" + kHourly + "'",
       "echo 'Response from \"127.0.0.1:10051\": \"processed: 0; failed: 2; total: 2; seconds "
       "spent: 0.000055\"'; exit 2",
       {},
       to + "exit status 2: Response from \"127.0.0.1:10051\": \"processed: 0; failed: 2; total: "
            "2; seconds spent: 0.000055\""},
      {"killed", "echo '" + kHourly + "'", "kill -KILL $$", {}, to + "signal: killed"},
      {"control bytes in its words",
       "echo '" + kHourly + "'",
       "printf 'Unable to send \\033[2J\\001\\n'; exit 1",
       {},
       to + R"(exit status 1: Unable to send \x1b[2J\x01)"},
      // The probe at its bound, then a server that never answers: both are
      // ended at theirs, and the failure still reported.
      {"silent, after the probe's bound",
       "exec sleep 30",
       "exec sleep 30",
       {"TARVIK_TEST_COMMAND_TIME_MS=300"},
       to + "still running after 300 milliseconds; the run it was to report: tarvik -hourly: "
            "still running after 300 milliseconds"},
  };
  for (const Case& c : cases) {
    Probe(c.probe);
    Sender(c.sender);
    const Ran e = Run("hourly", c.env);
    EXPECT_EQ(e.err, "exit status 1") << c.label;
    EXPECT_EQ(e.message, c.message) << c.label << ": " << e.stderr_text;
  }
}

TEST_P(Zabbix, UnreadableConfigurationStopsBeforeTheProbe) {
  Probe("echo '" + kHourly + "'");
  const Ran e = RunArgv({bin_ + "/tarvik-zabbix", "hourly", dir_.Path() + "/none.conf"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message, "cannot read " + dir_.Path() +
                           "/none.conf: no such file or directory: copy "
                           "/usr/share/doc/tarvik/examples/zabbix/zabbix_sender.conf there and "
                           "set ServerActive= and Hostname=");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/calls"));
}

// A loopback port that refuses connections, or one that takes them and
// never answers.
class Port {
 public:
  explicit Port(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    number_ = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(listen(fd_.Get(), 4), 0);
    } else {
      fd_.Reset();
    }
  }
  [[nodiscard]] int Number() const { return number_; }

 private:
  Fd fd_;
  int number_ = 0;
};

// The real zabbix_sender against a port that refuses and one that never
// answers: each failure names the server, and why.
TEST_P(Zabbix, TheRealSenderUnreachableOrSilent) {
  if (!std::filesystem::exists("/usr/bin/zabbix_sender")) {
    GTEST_SKIP() << "no /usr/bin/zabbix_sender (package zabbix-agent)";
  }
  std::filesystem::remove(bin_ + "/zabbix_sender");
  Probe("echo '" + kHourly + "'");
  const Port closed(false);
  const std::string refused = "127.0.0.1:" + std::to_string(closed.Number());
  WriteFile(config_, "ServerActive=" + refused + "\nHostname=mail.example.com\n");
  Ran e = Run("hourly");
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message.rfind("zabbix_sender failed: sending to " + refused +
                                ": exit status 1: Unable to connect to [127.0.0.1]:" +
                                std::to_string(closed.Number()),
                            0),
            0U)
      << e.stderr_text;
  EXPECT_NE(e.message.find("Connection refused"), std::string::npos) << e.stderr_text;

  const Port silent(true);
  const std::string quiet = "127.0.0.1:" + std::to_string(silent.Number());
  WriteFile(config_, "ServerActive=" + quiet + "\nHostname=mail.example.com\n");
  e = Run("hourly", {"TARVIK_TEST_COMMAND_TIME_MS=1500"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(e.message.rfind(
                "zabbix_sender failed: sending to " + quiet + ": still running after 1500 ", 0),
            0U)
      << e.stderr_text;
}

}  // namespace
}  // namespace tarvik::testing

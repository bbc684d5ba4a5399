// tarvik-textfile as a timer runs it, beside a stand-in probe that prints
// what a test asks: the file it leaves in the textfile directory, and how
// it ends, for a good run, a failed one and output that is not a record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "process/process.hpp"
#include "tests/harness/dated.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/runs.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik::testing {
namespace {

const std::string kHourly =
    R"({"flux_zimbra":{"flux_zimbra_ldap":{"number_cos":3,"number_domain":2,)"
    R"("number_alias_domain":1,"number_ldap_server":1,"name_ldap_server":"mail.example.com"},)"
    R"("flux_zimbra_proxy":{"number_proxy_server":0,"name_proxy_server":""},)"
    R"("flux_zimbra_mta":{"number_mta_server":1,"name_mta_server":"mail.example.com"},)"
    R"("flux_zimbra_store":{"number_dl":2,"number_account":9,"number_admin_account":2,)"
    R"("number_resource_equipment":1,"number_resource_location":1,"number_active_account":4,)"
    R"("number_maintenance_account":1,"number_locked_account":1,"number_closed_account":1,)"
    R"("number_lockout_account":1,"number_pending_account":1,"number_store_server":1,)"
    R"("name_store_server":"mail.example.com"}}})";

class Textfile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("TARVIK_BINARY_DIR");
    ASSERT_NE(build, nullptr) << "run under ctest";
    bin_ = dir_.Mkdir("bin");
    out_ = dir_.Mkdir("out");
    std::filesystem::copy_file(std::string(build) + "/tarvik-textfile", bin_ + "/tarvik-textfile");
  }

  // The stand-in probe: its arguments go to a log, then body runs.
  void Probe(const std::string& body) const {
    dir_.Script("bin/tarvik", "echo \"$*\" >>'" + dir_.Path() + "/calls'\n" + body);
  }

  // What the run left, with err the text of its failure ("" for success).
  struct Ran : process::Exit {
    std::string err;
  };

  Ran Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {bin_ + "/tarvik-textfile"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Result<process::Exit> run = process::Run(argv);
    Ran ran;
    if (run.Ok()) static_cast<process::Exit&>(ran) = run.Value();
    ran.err = FailureText(run);
    return ran;
  }

  std::string File(const std::string& mode) const {
    return ReadFile(out_ + "/tarvik_" + mode + ".prom");
  }

  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
  }

  // The value written for sample key (name{labels}).
  static double Value(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + key.size() + 2));
  }

  TestDir dir_;
  std::string bin_;
  std::string out_;
};

TEST_F(Textfile, GoodRunWritesHealthAndRecord) {
  Probe("echo '" + kHourly + "'");
  const Ran e = Run({"hourly", out_});
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(e.stderr_text, "");
  EXPECT_EQ(ReadFile(dir_.Path() + "/calls"), "-hourly\n");
  const std::string text = File("hourly");
  EXPECT_TRUE(Has(text, "tarvik_probe_success{mode=\"hourly\"} 1"));
  EXPECT_TRUE(Has(text, "tarvik_classes_of_service 3"));
  EXPECT_TRUE(Has(text, "tarvik_accounts{status=\"active\"} 4"));
  EXPECT_TRUE(Has(text, "tarvik_service_enabled{zimbra_service=\"proxy\"} 0"));
  const double last = Value(text, "tarvik_probe_last_success_timestamp_seconds{mode=\"hourly\"}");
  const double now = static_cast<double>(time(nullptr));
  EXPECT_GT(last, now - 60);
  EXPECT_LT(last, now + 60);
  EXPECT_GE(Value(text, "tarvik_probe_duration_seconds{mode=\"hourly\"}"), 0);
  struct stat st {};
  ASSERT_EQ(stat((out_ + "/tarvik_hourly.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
}

TEST_F(Textfile, FailedRunWritesOnlyHealthAndKeepsTheLastSuccess) {
  Probe("echo '" + kHourly + "'");
  ASSERT_EQ(Run({"hourly", out_}).err, "");
  const std::string key = "tarvik_probe_last_success_timestamp_seconds{mode=\"hourly\"}";
  const double last = Value(File("hourly"), key);

  struct Case {
    const char* label;
    std::string body;
    std::string message;  // of our fatal line, after its date and time
  };
  const std::vector<Case> cases = {
      {"probe fails",
       "echo '2026/12/20 10:00:00 ldap_sasl_bind: Can'\"'\"'t contact LDAP server' >&2; exit 1",
       "tarvik -hourly: exit status 1: ldap_sasl_bind: Can't contact LDAP server"},
      {"probe killed", "kill -KILL $$", "tarvik -hourly: signal: killed"},
      {"not JSON", "echo 'Release 8.8.15'", "the probe's record: "},
      {"two lines", "echo '" + kHourly + "'; echo '" + kHourly + "'",
       "the probe did not print one line"},
      {"nothing", "exit 0", "the probe did not print one line"},
      {"a count as text",
       "echo '" + std::string(R"({"flux_zimbra":{"flux_zimbra_ldap":{"number_cos":"3"}}})") + "'",
       "the probe's record: "},
  };
  for (const Case& c : cases) {
    Probe(c.body);
    const Ran e = Run({"hourly", out_});
    EXPECT_EQ(e.err, "exit status 1") << c.label;
    const std::string message = DatedMessage(e.stderr_text).value_or("");
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.label << ": " << e.stderr_text;
    const std::string text = File("hourly");
    EXPECT_TRUE(Has(text, "tarvik_probe_success{mode=\"hourly\"} 0")) << c.label;
    EXPECT_EQ(Value(text, key), last) << c.label;
    EXPECT_EQ(text.find("tarvik_classes_of_service"), std::string::npos) << c.label;
    EXPECT_EQ(text.find("tarvik_accounts"), std::string::npos) << c.label;
  }
}

// The probe's fatal line is what tarvik-textfile passes on, however much
// the probe wrote on standard error before it.
TEST_F(Textfile, PassesOnTheFatalLineAfterMuchStandardError) {
  Probe(
      "head -c 200000 /dev/zero | tr '\\0' x >&2; echo >&2\n"
      "echo '2026/12/20 10:00:00 ldap_sasl_bind: Invalid credentials' >&2; exit 1");
  const Ran e = Run({"hourly", out_});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(DatedMessage(e.stderr_text),
            "tarvik -hourly: exit status 1: ldap_sasl_bind: Invalid credentials")
      << e.stderr_text.substr(0, 200);
}

// Started with its standard descriptors closed, tarvik-textfile opens each
// on /dev/null first, so that neither the probe's pipes nor the temporary
// file take one of their numbers and get what is meant for them.
TEST_F(Textfile, OpensClosedStandardDescriptorsOnDevNull) {
  Probe("for fd in 0 1 2; do readlink /proc/$PPID/fd/$fd >>'" + dir_.Path() + "/fds'; done\n" +
        "echo '" + kHourly + "'");
  const Result<process::Exit> run = process::Run({"/bin/sh", "-c", R"(exec "$0" "$@" <&- >&- 2>&-)",
                                                  bin_ + "/tarvik-textfile", "hourly", out_});
  EXPECT_EQ(FailureText(run), "");
  EXPECT_EQ(ReadFile(dir_.Path() + "/fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_TRUE(Has(File("hourly"), "tarvik_probe_success{mode=\"hourly\"} 1"));
}

// Only what has the record's shape is a record: output that merely decodes
// ("{}", null, another document, a block or a field missing, a count below
// zero) gives the health metrics alone, success 0.
TEST_F(Textfile, OutputThatIsNotARecordGivesTheHealthOnly) {
  std::string missing = kHourly;
  missing.erase(missing.find(R"("number_cos":3,)"), std::string(R"("number_cos":3,)").size());
  std::string negative = kHourly;
  negative.replace(negative.find(R"("number_dl":2)"), 13, R"("number_dl":-2)");
  struct Case {
    const char* label;
    std::string mode;
    std::string printed;
    std::string message;
  };
  const Case cases[] = {
      {"empty object", "hourly", "{}", "the probe's output is not a record"},
      {"null", "hourly", "null", "the probe's output is not a record"},
      {"another document", "hourly", R"({"hello":"world"})", "the probe's output is not a record"},
      {"empty blocks", "hourly", R"({"flux_zimbra":{}})", "the probe's output is not a record"},
      {"a field missing", "hourly", missing, "the probe's output is not a record"},
      {"daily, empty object", "daily", "{}", "the probe's output is not a record"},
      {"a count below zero", "hourly", negative, "the probe's record: number_dl is below zero"},
  };
  for (const Case& c : cases) {
    Probe("cat <<'EOF'\n" + c.printed + "\nEOF");
    const Ran e = Run({c.mode, out_});
    EXPECT_EQ(e.err, "exit status 1") << c.label;
    EXPECT_EQ(DatedMessage(e.stderr_text), c.message) << c.label << ": " << e.stderr_text;
    const std::string text = File(c.mode);
    EXPECT_TRUE(Has(text, "tarvik_probe_success{mode=\"" + c.mode + "\"} 0")) << c.label;
    EXPECT_EQ(text.find("tarvik_classes_of_service"), std::string::npos) << c.label;
    EXPECT_EQ(text.find("tarvik_info"), std::string::npos) << c.label;
  }
}

// What the probe prints is read up to the record's own bound, 1 MiB: a
// longer line, here a record with a 15 MiB server name, is not read whole,
// and is no record.
TEST_F(Textfile, ReadsTheProbesOutputUpToTheRecordsBound) {
  const std::string head = kHourly.substr(0, kHourly.rfind("mail.example.com"));
  Probe("printf '%s' '" + head + "'; head -c 15728640 /dev/zero | tr '\\0' x; echo '\"}}}'");
  const Ran e = Run({"hourly", out_});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(DatedMessage(e.stderr_text), "tarvik -hourly: output over 1 MiB") << e.stderr_text;
  EXPECT_TRUE(Has(File("hourly"), "tarvik_probe_success{mode=\"hourly\"} 0"));
  std::printf("tarvik-textfile beside a 15 MiB record: peak %ld KiB\n", e.max_rss_kib);
}

// A last success carried over from the previous file must be a time that
// we can have written; anything else is left out.
TEST_F(Textfile, CarriesOverOnlyAPlausibleLastSuccess) {
  const std::string key = "tarvik_probe_last_success_timestamp_seconds{mode=\"hourly\"}";
  Probe("exit 1");
  for (const char* value : {"-5", "1e308", "0", "99999999999"}) {
    WriteFile(out_ + "/tarvik_hourly.prom", key + " " + value + "\n");
    EXPECT_EQ(Run({"hourly", out_}).err, "exit status 1") << value;
    EXPECT_EQ(File("hourly").find("tarvik_probe_last_success"), std::string::npos)
        << value << ": " << File("hourly");
  }
  WriteFile(out_ + "/tarvik_hourly.prom", key + " 1766200000\n");
  EXPECT_EQ(Run({"hourly", out_}).err, "exit status 1");
  EXPECT_TRUE(Has(File("hourly"), key + " 1766200000"));
}

// Our line stays one line of bounded length however long the probe's was:
// at most 1 KiB of its message, cut where a character begins; control
// characters escaped as the probe escapes them.
TEST_F(Textfile, PassesOnAtMostAKibibyteOfTheProbesMessage) {
  Probe(
      "printf '2026/12/20 10:00:00 ' >&2; head -c 1023 /dev/zero | tr '\\0' x >&2;"
      " printf '\\303\\251' >&2; head -c 65536 /dev/zero | tr '\\0' y >&2; echo >&2; exit 1");
  const Ran e = Run({"hourly", out_});
  EXPECT_EQ(DatedMessage(e.stderr_text),
            "tarvik -hourly: exit status 1: " + std::string(1023, 'x') + "...");
  Probe("printf 'red \\033[31m\\tdone\\n' >&2; exit 1");
  EXPECT_EQ(DatedMessage(Run({"hourly", out_}).stderr_text),
            "tarvik -hourly: exit status 1: red \\x1b[31m\\tdone");
}

// The probe's run is bounded (here shortened, as tests may), and a probe
// that overruns is ended and its end reported like any other failure.
TEST_F(Textfile, EndsAProbeThatOverrunsItsBound) {
  Probe("exec sleep 30");
  process::Options options;
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "TARVIK_TEST_COMMAND_TIME_MS=300"};
  const Result<process::Exit> run =
      process::Run({bin_ + "/tarvik-textfile", "daily", out_}, options);
  EXPECT_EQ(FailureText(run), "exit status 1");
  EXPECT_EQ(DatedMessage(run.Ok() ? run.Value().stderr_text : ""),
            "tarvik -daily: still running after 300 milliseconds");
  EXPECT_TRUE(Has(File("daily"), "tarvik_probe_success{mode=\"daily\"} 0"));
}

// A run killed between creating its temporary file and the rename leaves
// it behind; the next run removes those of its own name that are older
// than a run can last, and nothing else.
TEST_F(Textfile, RemovesTemporariesThatAKilledRunLeft) {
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
  EXPECT_EQ(Run({"hourly", out_}).err, "");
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

TEST_F(Textfile, FirstRunFailingHasNoLastSuccess) {
  Probe("exit 3");
  const Ran e = Run({"daily", out_});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_EQ(ReadFile(dir_.Path() + "/calls"), "-daily\n");
  const std::string text = File("daily");
  EXPECT_TRUE(Has(text, "tarvik_probe_success{mode=\"daily\"} 0"));
  EXPECT_EQ(text.find("tarvik_probe_last_success"), std::string::npos);
}

TEST_F(Textfile, UsageAndUnwritableDirectory) {
  Probe("echo '" + kHourly + "'");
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
                                             {"check", out_, "--daily"}}) {
    const Ran e = Run(args);
    EXPECT_EQ(e.err, "exit status 2");
    EXPECT_EQ(e.stderr_text.rfind("usage: tarvik-textfile hourly|daily DIR\n", 0), 0U);
  }
  EXPECT_EQ(Run({"--help"}).err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/calls"));

  const Ran e = Run({"hourly", out_ + "/missing"});
  EXPECT_EQ(e.err, "exit status 1");
  EXPECT_NE(e.stderr_text.find("create a file in " + out_ + "/missing: no such file or directory"),
            std::string::npos)
      << e.stderr_text;
}

}  // namespace
}  // namespace tarvik::testing

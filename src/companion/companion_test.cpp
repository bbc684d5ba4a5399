// The companion's spine in parts: the reason it builds, the values file for
// zabbix_sender, and the state it keeps. tests/monitoring/textfile_test.cpp
// runs the whole program on both routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "companion/probe.hpp"
#include "companion/state.hpp"
#include "companion/zabbix.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/records.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik {
namespace {

const std::string kHourly(testing::kSampleHourly);

// The lines of a values file, each value read back as zabbix_sender reads
// a quoted field.
std::vector<std::pair<std::string, std::string>> SenderLines(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < file.size()) {
    // The last line has to end in a newline like the others, as its end is found by searching for
    // one.
    const std::size_t nl = file.find('\n', at);
    const std::string line = file.substr(at, nl - at);
    at = nl + 1;
    // A - in the host's place tells zabbix_sender to take the host name from its own settings.
    EXPECT_EQ(line.substr(0, 2), "- ") << line;
    const std::size_t space = line.find(' ', 2);
    std::string value;
    EXPECT_EQ(line[space + 1], '"') << line;
    EXPECT_EQ(line.back(), '"') << line;
    for (std::size_t i = space + 2; i + 1 < line.size(); ++i) {
      if (line[i] == '\\') ++i;
      value.push_back(line[i]);
    }
    out.emplace_back(line.substr(2, space - 2), value);
  }
  return out;
}

TEST(FailureReason, EscapedBoundedOneLine) {
  struct Case {
    const char* label;
    std::string last_line;
    std::string reason;
  };
  const Case cases[] = {
      {"no message", "", "tarvik -hourly: exit status 1"},
      {"dated", "2026/12/20 10:00:00 ldap: refused",
       "tarvik -hourly: exit status 1: ldap: refused"},
      // What the probe escaped itself stays as it is: a backslash is no
      // control character.
      {"escaped already", R"(a\nb \033[31m \c)",
       R"(tarvik -hourly: exit status 1: a\nb \033[31m \c)"},
      {"raw controls", "a\nb\x1b[31m\x01", R"(tarvik -hourly: exit status 1: a\nb\x1b[31m\x01)"},
      {"long", std::string(2000, 'x'),
       "tarvik -hourly: exit status 1: " + std::string(1024, 'x') + "..."},
      {"escapes count", std::string(600, '\x01'),
       "tarvik -hourly: exit status 1: " +
           [] {
             std::string s;
             // A raw control byte becomes four characters, so the limit of 1024 is reached after
             // 1024 / 4 = 256 of the 600 bytes. The limit counts what is written, not what was
             // read.
             for (int i = 0; i < 256; ++i) s += "\\x01";
             return s;
           }() +
           "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureReason("hourly", "exit status 1", c.last_line), c.reason) << c.label;
  }
}

// A record passes when it has the shape of the mode asked for, and comes back without its final
// newline. Valid JSON with an empty flux_zimbra is refused, and so is an hourly record read as a
// daily one.
TEST(ReadRecord, OnlyTheRecordsShape) {
  EXPECT_EQ(ReadRecord("hourly", kHourly + "\n").Fault().text, "");
  EXPECT_EQ(ReadRecord("hourly", kHourly + "\n").Value(), kHourly);
  EXPECT_EQ(ReadRecord("hourly", "{\"flux_zimbra\":{}}\n").Fault().text,
            "the probe's output is not a record");
  EXPECT_EQ(ReadRecord("daily", kHourly + "\n").Fault().text, "the probe's output is not a record");
}

TEST(SenderValues, JsonOfTheWriterQuotedForTheSender) {
  ProbeRun failed{"hourly", 1.5, "", ""};
  // The text has what must survive two layers of quoting, JSON's and the sender's: backslashes, a
  // raw escape character and quotes. SenderLines undoes the outer layer, the JSON parser the inner
  // one.
  failed.reason = FailureReason("hourly", "exit status 1", "a\\nb \x1b \\c \"q\"");
  // A quarter is exact in binary, so the times can be compared for equality after their trip
  // through text.
  const LastSuccess last{1767000000.25, kHourly, {{"ldap", 1767000000.25}}};
  const auto lines = SenderLines(SenderValues(failed, last));
  // A failed run sends no record item, just the run item with the last success inside it.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].first, "tarvik.run[hourly]");
  const nlohmann::json run = nlohmann::json::parse(lines[0].second);
  EXPECT_EQ(run["success"], 0);
  EXPECT_EQ(run["seconds"], 1.5);
  EXPECT_EQ(run["message"], "tarvik -hourly: exit status 1: a\\nb \\x1b \\c \"q\"");
  EXPECT_EQ(run["last_success"]["time"], 1767000000.25);
  EXPECT_EQ(run["last_success"]["record"], nlohmann::json::parse(kHourly));
  EXPECT_EQ(run["last_success"]["service_last_enabled"]["ldap"], 1767000000.25);

  const ProbeRun good{"hourly", 0.25, kHourly, ""};
  const auto sent = SenderLines(SenderValues(good, std::nullopt));
  // A successful run sends its record ahead of the run item. With no last success given, the run
  // item leaves that key out.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].first, "tarvik.record[hourly]");
  EXPECT_EQ(sent[0].second, kHourly);
  EXPECT_EQ(nlohmann::json::parse(sent[1].second),
            nlohmann::json::parse(R"({"success":1,"seconds":0.25,"message":""})"));
}

// The route and the setup check read zabbix_sender's file through this one
// reader, so both see the server and TLS files that the sender will use.
TEST(SenderSettings, ReadAsTheSenderReadsThem) {
  // A # line and a line without = are passed over, the later ServerActive wins, blanks and the
  // carriage return around a value go, a longer key is a key of its own, an empty value is kept,
  // and the last line needs no newline.
  const SenderSettings settings = ReadSenderSettings(
      "# ServerActive=commented.example.net\n"
      "ServerActive=first.example.net\n"
      "\n"
      "  ServerActive = zabbix.example.net:10051 \r\n"
      "ServerActiveX=other\n"
      "no equals sign\n"
      "TLSCAFile=\n"
      "Hostname=mail1");
  EXPECT_EQ(settings, (SenderSettings{{"Hostname", "mail1"},
                                      {"ServerActive", "zabbix.example.net:10051"},
                                      {"ServerActiveX", "other"},
                                      {"TLSCAFile", ""}}));
}

TEST(State, KeepsTheLastSuccessAndWhenEachServiceWasEnabled) {
  testing::TestDir dir;
  EXPECT_EQ(LoadLastSuccess(dir.Path(), "hourly"), std::nullopt);
  const ProbeRun run{"hourly", 1, kHourly, ""};
  // With no earlier state to merge, the enabled services get this run's time and the disabled one
  // gets no entry.
  const LastSuccess first = Succeeded(run, 1767000000, std::nullopt);
  // The record has ldap, mta and store enabled, not proxy.
  EXPECT_EQ(first.service_last_enabled,
            (std::vector<std::pair<std::string, double>>{
                {"ldap", 1767000000}, {"mta", 1767000000}, {"store", 1767000000}}));
  ASSERT_EQ(SaveLastSuccess(dir.Path(), "hourly", first).Fault().text, "");

  std::string off = kHourly;
  // The pattern and its replacement are both 21 characters long; the record keeps its shape and
  // just the mta count changes.
  off.replace(off.find(R"("number_mta_server":1)"), 21, R"("number_mta_server":0)");
  const std::optional<LastSuccess> loaded = LoadLastSuccess(dir.Path(), "hourly");
  ASSERT_NE(loaded, std::nullopt);
  EXPECT_EQ(loaded->record, kHourly);
  EXPECT_EQ(loaded->time, 1767000000);
  // An hour later mta is off and keeps 1767000000 from the loaded state, while ldap and store move
  // on to 1767003600.
  const LastSuccess second = Succeeded({"hourly", 1, off, ""}, 1767003600, loaded);
  EXPECT_EQ(second.service_last_enabled,
            (std::vector<std::pair<std::string, double>>{
                {"ldap", 1767003600}, {"mta", 1767000000}, {"store", 1767003600}}));
  // The state is kept per mode: saving the hourly one leaves the daily one absent.
  EXPECT_EQ(LoadLastSuccess(dir.Path(), "daily"), std::nullopt);
}

TEST(State, RefusesWhatWeCannotHaveWritten) {
  testing::TestDir dir;
  // The last four carry a good record, so what is refused there is the time: negative, far too
  // large, given as text, or missing.
  const std::string cases[] = {
      "",
      "{}",
      "not json",
      R"({"time":1767000000,"record":{"flux_zimbra":{}}})",
      R"({"time":-5,"record":)" + kHourly + "}",
      R"({"time":1e308,"record":)" + kHourly + "}",
      R"({"time":"1767000000","record":)" + kHourly + "}",
      R"({"record":)" + kHourly + "}",
  };
  for (const std::string& text : cases) {
    testing::WriteFile(dir.Path() + "/hourly.json", text);
    EXPECT_EQ(LoadLastSuccess(dir.Path(), "hourly"), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tarvik

// tarvik -hourly against a directory server that misbehaves on purpose: one
// table of hostile answers, each to the bind and to a search, and a few
// hundred sessions of seeded random ones. Whatever the server sends, a run
// ends either with the whole record on standard output and status 0, or
// with one dated fatal line and status 1; never with a signal, a sanitizer
// report, a hang, part of a record, or the bind password anywhere.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "hourly.hpp"
#include "ldap/ldap.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"

namespace tarvik::testing {
namespace {

constexpr const char* kPassword = "hostile-Pa55word-7c1e";

// Sanitizer reports get a status of their own, apart from the fatal line's.
constexpr int kSanitizerStatus = 86;
// Far beyond any run's length, even under the sanitizers: only a run that
// would never end reaches it.
constexpr int kHangSeconds = 60;
constexpr int kKilled = 128 + 9;

// Whether a run that completes must leave no leak behind. libldap 2.5
// keeps the text of every response under message number 0 that it hands
// on (a notice of disconnection, say), and frees it nowhere; runs that may
// get one are spared the leak check, and keep every other check of the
// sanitizers.
enum class Leaks { kChecked, kUnchecked };

// tarvik -hourly against server, in the environment that RunTarvik gives,
// under timeout(1) so that a run that hangs is killed and fails the test
// instead of holding it.
Outcome RunHourly(const FakeLdap& server, Leaks leaks) {
  WriteConfigFor(server.Addr(), kPassword);
  const std::vector<std::string> env =
      TarvikEnv({"ASAN_OPTIONS=exitcode=" + std::to_string(kSanitizerStatus) +
                     (leaks == Leaks::kChecked ? "" : ":detect_leaks=0"),
                 "UBSAN_OPTIONS=exitcode=" + std::to_string(kSanitizerStatus)});
  return RunProgram("/usr/bin/timeout",
                    {"timeout", "-s", "KILL", std::to_string(kHangSeconds), "tarvik", "-hourly"},
                    env);
}

struct Session {
  Outcome outcome;
  std::vector<std::string> events;  // the server's, up to its "closed"
};

// One run against server. Its events are read as the run goes, so that
// the server never waits on a full pipe while the run waits on it. Once the
// run has ended its connection is closed, which the server reports at once;
// a server still waiting then never saw the probe (it died before it
// connected, or never started), and is stopped, so that the session fails
// instead of waiting for a connection that will not come.
Session RunAgainst(FakeLdap& server, Leaks leaks) {
  std::future<std::vector<std::string>> events =
      std::async(std::launch::async, [&] { return server.WaitFor("closed"); });
  Outcome outcome;
  try {
    outcome = RunHourly(server, leaks);
  } catch (...) {
    server.Stop();
    throw;
  }
  if (events.wait_for(std::chrono::seconds(20)) != std::future_status::ready) server.Stop();
  return {std::move(outcome), events.get()};
}

// The members of the hourly record in output order, each with the query of
// the hourly table (counted from 0) that fills it: 18 counts, then 4 values.
struct Member {
  const char* block;
  const char* key;
  int search;
};
const std::vector<Member> kMembers = {
    {"flux_zimbra_ldap", "number_cos", 0},
    {"flux_zimbra_ldap", "number_domain", 1},
    {"flux_zimbra_ldap", "number_alias_domain", 2},
    {"flux_zimbra_ldap", "number_ldap_server", 3},
    {"flux_zimbra_ldap", "name_ldap_server", 18},
    {"flux_zimbra_proxy", "number_proxy_server", 4},
    {"flux_zimbra_proxy", "name_proxy_server", 19},
    {"flux_zimbra_mta", "number_mta_server", 5},
    {"flux_zimbra_mta", "name_mta_server", 20},
    {"flux_zimbra_store", "number_dl", 6},
    {"flux_zimbra_store", "number_account", 7},
    {"flux_zimbra_store", "number_admin_account", 8},
    {"flux_zimbra_store", "number_resource_equipment", 9},
    {"flux_zimbra_store", "number_resource_location", 10},
    {"flux_zimbra_store", "number_active_account", 11},
    {"flux_zimbra_store", "number_maintenance_account", 12},
    {"flux_zimbra_store", "number_locked_account", 13},
    {"flux_zimbra_store", "number_closed_account", 14},
    {"flux_zimbra_store", "number_lockout_account", 15},
    {"flux_zimbra_store", "number_pending_account", 16},
    {"flux_zimbra_store", "number_store_server", 17},
    {"flux_zimbra_store", "name_store_server", 21},
};
constexpr int kQueries = 22;
constexpr int kCounts = 18;

// The run's searches: the seven counts before the accounts' (queries 0 to
// 6), the one pass over the host's accounts, then, where an entry of it
// carried attributes it did not ask for (fakeldap's entries all do, but for
// those without any), the ten account counts (queries 7 to 16) one search
// each; then the last count and the four values.
constexpr int kTally = 7;
constexpr int kTallied = 10;
constexpr int kSearches = kQueries + 1;

// What one search was answered with: its entry count, how many of its
// entries carried attributes, and the value that a value search keeps, if
// any.
struct Answered {
  std::int64_t entries = 0;
  std::optional<std::string> cn;
  std::int64_t attributed = 0;
};

// Whether the run asks the ten account counts one search each, seen the
// answers so far.
bool CountsApart(const std::vector<Answered>& answers) {
  return answers.size() <= kTally || answers[kTally].attributed > 0;
}

// The searches of a run that completes after these answers.
std::size_t SearchesOf(const std::vector<Answered>& answers) {
  return CountsApart(answers) ? kSearches : kSearches - kTallied;
}

// The answer to each query of the table, from the answers of the run's
// searches: a tally of entries without attributes counts each as an
// account, with no status, type or flag.
std::vector<Answered> ByQuery(const std::vector<Answered>& answers) {
  std::vector<Answered> by(answers.begin(), answers.begin() + kTally);
  const bool apart = CountsApart(answers);
  for (int i = 0; i < kTallied; ++i) {
    if (apart) {
      by.push_back(answers.at(std::size_t{kTally} + 1 + static_cast<std::size_t>(i)));
    } else {
      by.push_back({i == 0 ? answers.at(kTally).entries : 0, std::nullopt, 0});
    }
  }
  by.insert(by.end(), answers.end() - (kQueries - kCounts + 1), answers.end());
  return by;
}

// Text as the record carries it: each byte that is not part of valid UTF-8
// becomes U+FFFD.
std::string AsUtf8(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::DecodeRune(s, i);
    out.append(r.valid ? s.substr(i, r.width) : "\xef\xbf\xbd");
    i += r.width;
  }
  return out;
}

// The record that the run prints, from the answers of its searches.
nlohmann::ordered_json Record(const std::vector<Answered>& searches) {
  const std::vector<Answered> answers = ByQuery(searches);
  nlohmann::ordered_json blocks = nlohmann::ordered_json::object();
  for (const Member& m : kMembers) {
    const Answered& a = answers.at(static_cast<std::size_t>(m.search));
    if (m.search < kCounts) {
      blocks[m.block][m.key] = a.entries;
    } else {
      blocks[m.block][m.key] = AsUtf8(a.cn.value_or(""));
    }
  }
  return {{"flux_zimbra", blocks}};
}

// The record that a run against fakeldap's "ok" answers prints.
nlohmann::ordered_json OkRecord() {
  return Record(std::vector<Answered>(kSearches, Answered{2, "two-b", 2}));
}

// The one line on standard output, parsed; a discarded value when it is not
// exactly one line of JSON.
nlohmann::ordered_json PrintedRecord(const std::string& out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
    return nlohmann::ordered_json::value_t::discarded;
  }
  return nlohmann::ordered_json::parse(out, nullptr, false);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Whether line is the dated line that the client logs for a response that
// answers no request, before it goes on.
bool IsDroppedLog(const std::string& line) {
  const std::string m = FatalMessage(line);
  return m.rfind("Received unexpected message ", 0) == 0 &&
         (m.ends_with(", false") || m.ends_with(", true"));
}

int Searches(const std::vector<std::string>& events) {
  int n = 0;
  for (const auto& e : events) n += e.rfind("search ", 0) == 0 ? 1 : 0;
  return n;
}

// What every run must keep to, whatever it was sent.
void ExpectSound(const Outcome& o) {
  EXPECT_NE(o.status, kKilled) << "hung: killed after " << kHangSeconds << " s";
  EXPECT_NE(o.status, kSanitizerStatus) << o.err;
  EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.err;
  EXPECT_EQ(o.out.find(kPassword), std::string::npos);
  EXPECT_EQ(o.err.find(kPassword), std::string::npos);
}

constexpr const char* kEof = "unable to read LDAP response packet: EOF";
constexpr const char* kBadBer = "unable to read LDAP response packet: malformed BER data";
constexpr const char* kInvalid = "LDAP Result Code 200 \"Network Error\": Invalid packet format";
const std::string kTooManyUnsolicited =
    "error: LDAP Result Code 200 \"Network Error\": more than 16 unsolicited messages from "
    "127.0.0.2 port 389";

struct Case {
  const char* mode;
  // The fatal line's message, or "" for a run that completes with the
  // record of the "ok" answers.
  std::string fatal;
  // The number of "Received unexpected message" lines a completed run logs.
  int logged = 0;
  bool prefix_only = false;
};

// Each logged line is a response that libldap handed on.
Leaks LeaksOf(const Case& c) {
  return c.logged == 0 ? Leaks::kChecked : Leaks::kUnchecked;
}

void RunTable(const std::vector<Case>& cases, int searches_on_failure) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeLdap server(c.mode);
    const auto [o, events] = RunAgainst(server, LeaksOf(c));
    ExpectSound(o);
    if (c.fatal.empty()) {
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(PrintedRecord(o.out), OkRecord()) << o.out;
      const std::vector<std::string> lines = Lines(o.err);
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.logged)) << o.err;
      for (const auto& line : lines) EXPECT_TRUE(IsDroppedLog(line)) << line;
      EXPECT_EQ(Searches(events), kSearches);
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    if (c.prefix_only) {
      EXPECT_EQ(FatalMessage(o.err).rfind(c.fatal, 0), 0u) << o.err;
    } else {
      EXPECT_EQ(FatalMessage(o.err), c.fatal);
    }
    // The run ends at the first failure: nothing is retried.
    EXPECT_EQ(Searches(events), searches_on_failure);
  }
}

TEST(Hostile, AnswersToTheBind) {
  RunTable(
      {
          {"bind-close", kEof},
          {"bind-truncated", kEof},
          // A length over the 16 MiB cap is refused before anything is
          // allocated for it.
          {"bind-oversized", kBadBer},
          {"bind-garbage", kBadBer},
          {"bind-short", kInvalid},
          {"bind-no-op", kInvalid},
          // libldap ends the bind at a search result bearing its number;
          // the bind response after it would answer nothing.
          {"bind-wrong-kind", kInvalid},
          // Another number's response, a notice, an intermediate response
          // and an entry, then the real bind response.
          {"bind-stray-numbers", "", 1},
      },
      0);
}

TEST(Hostile, AnswersToASearch) {
  const std::string e = "error: ";
  RunTable(
      {
          {"truncated", e + kEof},
          {"oversized", e + kBadBer},
          {"overlong-length", e + kBadBer},
          {"zero-length", e + kBadBer},
          {"garbage", e + kBadBer},
          {"not-a-message", e + kBadBer},
          {"noise", e + "unable to read LDAP response packet: ", 0, true},
          {"no-op", e + kInvalid},
          {"primitive-result", e + kInvalid},
          {"short-result", e + kInvalid},
          {"wrong-kind", e + kInvalid},
          // The first search only counts, and still fails on it.
          {"bad-entry",
           e + "LDAP Result Code 200 \"Network Error\": ldap: malformed search result entry"},
          {"bad-controls", e + "failed to decode child control: decoding error"},
          {"code999", e + "LDAP Result Code 999 \"\": unheard of"},
          {"intermediate", ""},
          {"referral", ""},
          // Sixteen notices are logged and passed over.
          {"notice-burst", "", 16},
          // The server's words are its own; the line stays one line.
          {"diag-line-feeds", e + "LDAP Result Code 1 \"Operations Error\": "
                                  R"(first line\n{"flux_zimbra":{}}\r\nlast\x1b[0m)"},
      },
      1);
}

// More than 16 messages that answer no request on one connection end the
// run at the one that passes the limit, whether they come one per search or
// in a flood that never ends, and whatever their kind and number: under
// number 0 (notices of disconnection, which are logged; search entries,
// search results and bind responses, which libldap drops without a word) or
// under numbers that no request has (dropped too). Then the fatal line, and
// memory that stays small.
TEST(Hostile, ManyUnsolicitedMessages) {
  struct Flood {
    const char* mode;
    int searches;  // the searches sent before the run ends
    std::size_t logged;
  };
  for (const Flood& f : {Flood{"notice-continue", 17, 16}, Flood{"notice-flood", 1, 16},
                         Flood{"stray-numbers", 2, 0}, Flood{"zero-entries", 1, 0},
                         Flood{"zero-results", 1, 0}, Flood{"zero-binds", 1, 0}}) {
    SCOPED_TRACE(f.mode);
    FakeLdap server(f.mode);
    const auto [o, events] = RunAgainst(server, Leaks::kUnchecked);
    ExpectSound(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    std::vector<std::string> lines = Lines(o.err);
    ASSERT_EQ(lines.size(), f.logged + 1) << o.err;
    EXPECT_EQ(FatalMessage(lines.back()), kTooManyUnsolicited);
    lines.pop_back();
    for (const auto& line : lines)
      EXPECT_EQ(FatalMessage(line), "Received unexpected message 0, false");
    EXPECT_EQ(Searches(events), f.searches);
    std::printf("%-16s peak RSS %ld KiB\n", f.mode, o.max_rss_kib);
  }
}

// One "answer" event of fakeldap's random mode.
struct RandomAnswer {
  Answered answered;
  int notices = 0;
  int stray = 0;
  std::string fate;
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// "answer MSGID entries=N cn=HEX|- notices=K stray=S fate=FATE"
std::vector<RandomAnswer> RandomAnswers(const std::vector<std::string>& events) {
  std::vector<RandomAnswer> answers;
  for (const auto& e : events) {
    if (e.rfind("answer ", 0) != 0) continue;
    std::istringstream in(e);
    std::string word, msgid;
    RandomAnswer a;
    in >> word >> msgid;
    while (in >> word) {
      const std::string key = word.substr(0, word.find('='));
      const std::string value = word.substr(word.find('=') + 1);
      if (key == "entries") a.answered.entries = std::stoll(value);
      if (key == "attributed") a.answered.attributed = std::stoll(value);
      if (key == "cn" && value != "-") a.answered.cn = Unhex(value);
      if (key == "notices") a.notices = std::stoi(value);
      if (key == "stray") a.stray = std::stoi(value);
      if (key == "fate") a.fate = value;
    }
    answers.push_back(a);
  }
  return answers;
}

// The fatal line's message for a fate, or "" for one that only has to
// begin "error: ".
std::string FatalFor(const std::string& fate) {
  if (fate == "eof") return std::string("error: ") + kEof;
  if (fate == "malformed-ber") return std::string("error: ") + kBadBer;
  if (fate == "invalid-packet") return std::string("error: ") + kInvalid;
  if (fate == "malformed-entry") {
    return "error: LDAP Result Code 200 \"Network Error\": ldap: malformed search result entry";
  }
  if (fate.rfind("code:", 0) == 0) {
    const std::size_t colon = fate.find(':', 5);
    const int code = std::stoi(fate.substr(5, colon - 5));
    return "error: LDAP Result Code " + std::to_string(code) + " \"" + ldap::ResultCodeName(code) +
           "\": " + Unhex(fate.substr(colon + 1));
  }
  return "";
}

void ExpectRandomSession(const Outcome& o, const std::vector<RandomAnswer>& answers) {
  ExpectSound(o);
  ASSERT_FALSE(answers.empty());
  int notices = 0;
  int stray = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    notices += answers[i].notices;
    stray += answers[i].stray;
    // The run goes on only past searches that succeeded.
    if (i + 1 < answers.size()) {
      EXPECT_EQ(answers[i].fate, "ok") << "search " << i;
    }
  }
  std::vector<std::string> lines = Lines(o.err);
  // A run ends at the seventeenth message that answers no request, whatever
  // else the search held.
  const bool flooded = notices + stray > 16;
  std::vector<Answered> answered;
  answered.reserve(answers.size());
  for (const auto& a : answers) answered.push_back(a.answered);
  const std::size_t searches = SearchesOf(answered);
  // A value search that succeeds with a server name over the cap ends the
  // run, which then sends no later search.
  const std::optional<std::string>& last_cn = answers.back().answered.cn;
  const bool long_name = !flooded && answers.size() > searches - 4 && answers.back().fate == "ok" &&
                         last_cn && last_cn->size() > kServerNameCap;
  const bool done =
      !flooded && !long_name && answers.size() == searches && answers.back().fate == "ok";
  if (done) {
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(PrintedRecord(o.out), Record(answered)) << o.out;
  } else {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(lines.empty());
    const std::string message = FatalMessage(lines.back());
    const char* services[] = {"ldap", "proxy", "MTA", "mailbox"};
    const std::string expected =
        flooded     ? kTooManyUnsolicited
        : long_name ? "the directory's name for this host's " +
                          std::string(services[answers.size() - 1 - (searches - 4)]) +
                          " server is over 4 KiB"
                    : FatalFor(answers.back().fate);
    if (expected.empty()) {
      EXPECT_EQ(message.rfind("error: ", 0), 0u) << message;
    } else {
      EXPECT_EQ(message, expected);
    }
    lines.pop_back();
  }
  // Before the end, only the lines for dropped responses: one for each
  // under number 0 when the run was not flooded, at most one for each that
  // answered nothing, and never more than 16.
  for (const auto& line : lines) EXPECT_TRUE(IsDroppedLog(line)) << line;
  if (!flooded) {
    EXPECT_GE(static_cast<int>(lines.size()), notices);
  }
  EXPECT_LE(static_cast<int>(lines.size()), std::min(notices + stray, 16));
}

// Seeds 1 to kSessions of fakeldap's random mode, one session each. A
// failure names its seed: "fakeldap --seed N random" replays it.
constexpr int kSessions = 300;

TEST(Hostile, SeededRandomSessions) {
  int completed = 0;
  for (int seed = 1; seed <= kSessions; ++seed) {
    SCOPED_TRACE("fakeldap --seed " + std::to_string(seed) + " random");
    FakeLdap server("random", {"--seed", std::to_string(seed)});
    const auto [o, events] = RunAgainst(server, Leaks::kUnchecked);
    ExpectRandomSession(o, RandomAnswers(events));
    if (::testing::Test::HasFailure()) return;
    completed += o.status == 0 ? 1 : 0;
  }
  // Both ends are reached often enough for the invariants to mean something.
  EXPECT_GT(completed, kSessions / 5);
  EXPECT_LT(completed, kSessions - kSessions / 5);
}

}  // namespace
}  // namespace tarvik::testing

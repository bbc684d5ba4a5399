// tarvik -hourly against real directories small enough to count by hand,
// each served twice: plain, and with the noopsrch overlay as a Zimbra
// directory server runs, which counts for the probe. The record must not
// tell them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <variant>

#include "hourly.hpp"
#include "json/writer.hpp"
#include "ldap/ldap.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/noopsrch.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {
namespace {

// The hourly record as printed, from its blocks' values in output order.
std::string Line(std::string_view ldap, std::string_view proxy, std::string_view mta,
                 std::string_view store) {
  return std::string(R"({"flux_zimbra":{"flux_zimbra_ldap":{)") + std::string(ldap) +
         R"(},"flux_zimbra_proxy":{)" + std::string(proxy) + R"(},"flux_zimbra_mta":{)" +
         std::string(mta) + R"(},"flux_zimbra_store":{)" + std::string(store) + "}}}\n";
}

constexpr std::string_view kGlobal = R"("number_cos":3,"number_domain":2,"number_alias_domain":1,)";
constexpr std::string_view kNoAccounts =
    R"("number_dl":0,"number_account":0,"number_admin_account":0,"number_resource_equipment":0,)"
    R"("number_resource_location":0,"number_active_account":0,"number_maintenance_account":0,)"
    R"("number_locked_account":0,"number_closed_account":0,"number_lockout_account":0,)"
    R"("number_pending_account":0,)";

std::string NoServices(std::string_view mta_count = "0", std::string_view mta_name = "") {
  return Line(std::string(kGlobal) + R"("number_ldap_server":0,"name_ldap_server":"")",
              R"("number_proxy_server":0,"name_proxy_server":"")",
              R"("number_mta_server":)" + std::string(mta_count) + R"(,"name_mta_server":")" +
                  std::string(mta_name) + "\"",
              std::string(kNoAccounts) + R"("number_store_server":0,"name_store_server":"")");
}

// How a directory is served: run-slapd's options, or why it cannot be.
struct Serving {
  std::vector<std::string> options;
  std::string why_not;  // not empty: the tests that need it skip
};

struct Plain {
  static Serving Get() { return {}; }
};

struct WithOverlay {
  static Serving Get() {
    const Module m = NoopsrchModule();
    if (m.path.empty()) return {{}, m.why_not};
    return {NoopsrchOptions(m.path), ""};
  }
};

// Tests that start their own directory, served one way.
template <class Served>
class HourlyOwnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { serving_ = Served::Get(); }
  void SetUp() override {
    if (!serving_.why_not.empty()) GTEST_SKIP() << serving_.why_not;
  }

  static Outcome RunFor(const Keys& keys) {
    WriteConfig(keys);
    return RunTarvik({"-hourly"});
  }

  static Serving serving_;
};
template <class Served>
Serving HourlyOwnServer<Served>::serving_;

// Tests that share one directory with the fixture, served one way.
template <class Served>
class Hourly : public HourlyOwnServer<Served> {
 protected:
  static void SetUpTestSuite() {
    HourlyOwnServer<Served>::SetUpTestSuite();
    const Serving& s = HourlyOwnServer<Served>::serving_;
    if (s.why_not.empty()) slapd_ = std::make_unique<Slapd>(Fixture("hourly.ldif"), "", s.options);
  }
  static void TearDownTestSuite() { slapd_.reset(); }

  static std::unique_ptr<Slapd> slapd_;
};
template <class Served>
std::unique_ptr<Slapd> Hourly<Served>::slapd_;

class ServingName {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, Plain> ? "Plain" : "WithOverlay";
  }
};
using Servings = ::testing::Types<Plain, WithOverlay>;
TYPED_TEST_SUITE(Hourly, Servings, ServingName);
TYPED_TEST_SUITE(HourlyOwnServer, Servings, ServingName);

TYPED_TEST(Hourly, AHostWithAllFourServicesAndItsAccounts) {
  const std::string all = Line(
      std::string(kGlobal) + R"("number_ldap_server":1,"name_ldap_server":"mail.example.com")",
      R"("number_proxy_server":1,"name_proxy_server":"mail.example.com")",
      R"("number_mta_server":1,"name_mta_server":"mail.example.com")",
      // Ten real accounts (the resources among them), two administrators of
      // which one is a system account, and no account of another host.
      R"("number_dl":2,"number_account":10,"number_admin_account":2,)"
      R"("number_resource_equipment":1,"number_resource_location":1,"number_active_account":5,)"
      R"("number_maintenance_account":1,"number_locked_account":1,"number_closed_account":1,)"
      R"("number_lockout_account":1,"number_pending_account":1,)"
      R"("number_store_server":1,"name_store_server":"mail.example.com")");
  const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, all);

  // The directory decides how names compare, and the record holds the
  // server's name as the directory spells it.
  EXPECT_EQ(this->RunFor(GoodKeys("MAIL.Example.COM")).out, all);
}

// What the built binary prints is what the Telegraf example and the
// InfluxDB guide describe: json_string_fields names exactly the record's
// strings and booleans, which Telegraf would drop otherwise, and the guide
// names every field.
TYPED_TEST(Hourly, TheTelegrafExampleAndTheGuideNameTheRecordsFields) {
  const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(TelegrafStringFields("hourly"), RecordFields(o.out, true));
  const std::string guide = ReadFile(SourcePath("docs/influxdb.md"));
  for (const std::string& field : RecordFields(o.out, false)) {
    EXPECT_TRUE(HasWord(guide, field)) << field << " is not in docs/influxdb.md";
  }
}

TYPED_TEST(Hourly, AHostWithNoneOfTheServices) {
  const Outcome o = this->RunFor(GoodKeys("quiet.example.com"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, NoServices());
}

TYPED_TEST(Hourly, AnEmptyHostNameStillCountsTheWholeDirectory) {
  Keys keys = GoodKeys();
  keys.erase(keys.begin());  // no zimbra_server_hostname at all
  const Outcome o = this->RunFor(keys);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, NoServices());
}

TYPED_TEST(Hourly, FilterMetacharactersInTheHostNameMatchNothing) {
  // Unescaped, "*" would count every server and every account homed
  // anywhere, and ")(" would not even be a filter.
  for (const std::string host : {"*", "*)(cn=*", "mail.example.com)(|(cn=*", "\\"}) {
    const Outcome o = this->RunFor(GoodKeys(host));
    EXPECT_EQ(o.status, 0) << host << ": " << o.err;
    EXPECT_EQ(o.out, NoServices()) << host;
  }
}

TYPED_TEST(Hourly, HtmlSpecialCharactersInAServerNameAreEscaped) {
  const Outcome o = this->RunFor(GoodKeys("a&amp;b&lt;c&gt;.example.com"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, NoServices("1", "a\\u0026b\\u003cc\\u003e.example.com"));
}

// A failed search ends the run: the fatal line, nothing printed, even though
// earlier searches had filled their fields. The overlay reports the size
// limit in its control, and the run ends with the same line.
// A limit of 2 stops the first count; one of 5 the pass over the host's 13
// accounts.
TYPED_TEST(HourlyOwnServer, ASizeLimitAfterSomeEntries) {
  for (const char* limit : {"2", "5"}) {
    SCOPED_TRACE(limit);
    Slapd slapd(
        Fixture("hourly.ldif"),
        std::string("limits dn.exact=\"uid=zimbra,cn=admins,cn=zimbra\" size=") + limit + "\n",
        this->serving_.options);
    const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), "error: LDAP Result Code 4 \"Size Limit Exceeded\": ") << o.err;
  }
}

// What the store block counts and leaves out, on entries as Zimbra writes
// them: a delegated administrator is an account but not an administrator; a
// list without zimbraMailHost is homed on no host; a dynamic group (the
// fixture's "everyone") is not a distribution list; calendar resources are
// accounts (the fixture's room1 and projector are among its ten). The
// directory compares a status ignoring letter case and surrounding blanks,
// and an account in none of the six statuses is still an account.
TYPED_TEST(HourlyOwnServer, WhatTheStoreCountsLeaveOut) {
  const std::string more = R"(
dn: uid=helpdesk,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
objectClass: zimbraAccount
objectClass: amavisAccount
uid: helpdesk
cn: helpdesk
sn: helpdesk
mail: helpdesk@example.com
zimbraId: 5f1c0a2e-7d3b-4c1e-9a6f-000000000101
zimbraMailDeliveryAddress: helpdesk@example.com
zimbraMailHost: mail.example.com
zimbraMailStatus: enabled
zimbraAccountStatus: Active
zimbraIsDelegatedAdminAccount: TRUE

dn: uid=blanks,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
objectClass: zimbraAccount
uid: blanks
cn: blanks
sn: blanks
zimbraId: 5f1c0a2e-7d3b-4c1e-9a6f-000000000103
zimbraMailHost: mail.example.com
zimbraAccountStatus:: ICBhY3RpdmUg

dn: uid=archived,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
objectClass: zimbraAccount
uid: archived
cn: archived
sn: archived
zimbraId: 5f1c0a2e-7d3b-4c1e-9a6f-000000000104
zimbraMailHost: mail.example.com
zimbraAccountStatus: archived

dn: uid=nowhere,cn=groups,dc=example,dc=com
objectClass: zimbraDistributionList
objectClass: zimbraMailRecipient
uid: nowhere
cn: nowhere
mail: nowhere@example.com
zimbraId: 5f1c0a2e-7d3b-4c1e-9a6f-000000000102
zimbraMailAlias: nowhere@example.com
zimbraMailStatus: enabled
)";
  Slapd slapd(Fixture("hourly.ldif") + more, "", this->serving_.options);
  const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string store = o.out.substr(o.out.find(R"("flux_zimbra_store")"));
  EXPECT_EQ(store.substr(0, store.find(R"(,"number_store_server")")),
            R"("flux_zimbra_store":{"number_dl":2,"number_account":13,"number_admin_account":2,)"
            R"("number_resource_equipment":1,"number_resource_location":1,)"
            R"("number_active_account":7,"number_maintenance_account":1,)"
            R"("number_locked_account":1,"number_closed_account":1,)"
            R"("number_lockout_account":1,"number_pending_account":1)");
}

// The lines of slapd's log about connection conn ("conn=1000"), each
// without that prefix and the blank after it.
std::vector<std::string> LogOf(const std::string& text, const std::string& conn) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t c = line.find(conn + " ");
    if (c != std::string::npos) lines.push_back(line.substr(c + conn.size() + 1));
  }
  return lines;
}

// The entries that slapd's stats log says it sent on the probe's connection
// (the one that bound as its identity), by operation number; read once that
// connection has closed, as slapd logs an operation after answering it.
std::map<int, int> EntriesSent(const Slapd& slapd) {
  const std::string bind = R"( op=0 BIND dn="uid=zimbra,cn=admins,cn=zimbra")";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string text = ReadFile(slapd.Dir() + "/slapd.log");
    const std::size_t b = text.find(bind);
    if (b != std::string::npos) {
      const std::size_t c = text.rfind("conn=", b);
      lines = LogOf(text, text.substr(c, b - c));
      if (!lines.empty() && lines.back().find(" closed") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // "op=N SEARCH RESULT tag=101 err=0 ... nentries=K text="
  std::map<int, int> sent;
  for (const std::string& line : lines) {
    const std::size_t n = line.find(" nentries=");
    if (line.rfind("op=", 0) != 0 || line.find(" SEARCH RESULT ") == std::string::npos ||
        n == std::string::npos) {
      continue;
    }
    sent[std::stoi(line.substr(3))] = std::stoi(line.substr(n + 10));
  }
  return sent;
}

// With the overlay no entry crosses the wire for a count; the one pass over
// the host's accounts and the value searches get theirs. The plain server
// sends every entry that it counts.
TYPED_TEST(HourlyOwnServer, EntriesSentForTheCounts) {
  Slapd slapd(Fixture("hourly.ldif"), "", [&] {
    std::vector<std::string> options = this->serving_.options;
    options.insert(options.end(), {"--debug", "stats"});
    return options;
  }());
  const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
  ASSERT_EQ(o.status, 0) << o.err;
  const bool counted_there = std::is_same_v<TypeParam, WithOverlay>;
  // Operation 0 is the bind; 1 to 7 the counts before the accounts'; 8 the
  // one pass over the host's 13 accounts (system accounts and resources
  // among them), whose values, as Zimbra writes them, decide every account
  // count without a search of its own; 9 the last count; 10 to 13 the value
  // searches, each matching this host's server entry.
  std::map<int, int> expected;
  const int counts[] = {3, 2, 1, 1, 1, 1, 2};
  for (int op = 1; op <= 7; ++op) expected[op] = counted_there ? 0 : counts[op - 1];
  expected[8] = 13;
  expected[9] = counted_there ? 0 : 1;
  for (int op = 10; op <= 13; ++op) expected[op] = 1;
  EXPECT_EQ(EntriesSent(slapd), expected) << ReadFile(slapd.Dir() + "/slapd.log");
}

// The hourly table's searches asked of the directory each on its own, every
// account count by its own search, into record.
Result<void> AskApart(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record) {
  auto count = [&](const CountQuery& q) -> Result<void> {
    TARVIK_ASSIGN_OR_RETURN(q.fill(record), ldap::CountEntries(conn, q.filter, q.attribute));
    return {};
  };
  for (const HourlyStep& step : queries.steps) {
    if (const auto* q = std::get_if<CountQuery>(&step)) {
      TARVIK_RETURN_IF_ERROR(count(*q));
    } else if (const auto* pass = std::get_if<AccountPass>(&step)) {
      for (const AccountCount& c : pass->counts) TARVIK_RETURN_IF_ERROR(count(c.own));
    } else {
      const auto& v = std::get<ValueQuery>(step);
      TARVIK_ASSIGN_OR_RETURN(std::optional<std::string> value,
                              ldap::LastValue(conn, v.filter, v.attribute));
      if (value) v.fill(record) = std::move(*value);
    }
  }
  return {};
}

// The record that the hourly table's searches give when each is asked of
// the directory on its own, as the probe asked them before it counted the
// host's accounts in one pass.
std::string SeparateSearches(const std::string& host) {
  Result<std::unique_ptr<ldap::Conn>> conn =
      ldap::Connect("127.0.0.1", Slapd::kBindDN, Slapd::kPassword);
  if (!conn.Ok()) return conn.Fault().text;
  HourlyRecord record;
  Result<void> asked = AskApart(*conn.Value(), FormHourlyQueries(host), record);
  if (!asked.Ok()) return asked.Fault().text;
  return json::Encode(record) + "\n";
}

// Values that Zimbra's tools never write: the one pass leaves each count that
// they could change to its own search, so the directory's matching rules
// decide, and the record is the one the separate searches give.
TYPED_TEST(HourlyOwnServer, OddValuesGiveWhatTheSeparateSearchesGive) {
  Slapd slapd(Fixture("hourly.ldif") + "\n" + Fixture("odd-values.ldif"), "", [&] {
    std::vector<std::string> options = this->serving_.options;
    options.insert(options.end(), {"--debug", "stats"});
    return options;
  }());
  const Outcome o = this->RunFor(GoodKeys("mail.example.com"));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string separate = SeparateSearches("mail.example.com");
  EXPECT_EQ(o.out, separate);
  // What the directory made of them: "Active", "PENDING", the Kelvin sign
  // and the long s count; the accented text and the type between blanks
  // ("equipment" counts, " Location " too) as it folds them.
  EXPECT_NE(separate.find(R"("number_account":18,)"), std::string::npos) << separate;
  EXPECT_NE(separate.find(R"("number_active_account":9,)"), std::string::npos) << separate;
  EXPECT_NE(separate.find(R"("number_locked_account":2,"number_closed_account":2,)"),
            std::string::npos)
      << separate;
  // The probe's searches: 7 counts, the pass, the six status and the two
  // type counts on their own, the last count and 4 values.
  EXPECT_EQ(EntriesSent(slapd).size(), 21U) << ReadFile(slapd.Dir() + "/slapd.log");
}

TEST(HourlyFailures, AServerThatGoesAwayMidSearch) {
  FakeLdap server("close-mid-search");
  WriteConfigFor(server.Addr());
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FatalMessage(o.err), "error: unable to read LDAP response packet: EOF");
}

// Against the stand-in: a server that counts gives the record that one
// sending its entries gives; the counts ask it to count, non-critically and
// without a value, and the one pass over the host's accounts and the 4
// value searches do not. The stand-in's entries carry attributes that the
// pass did not ask for, so each account count is then asked on its own.
TEST(HourlyStandIn, OnlyTheCountsAskTheServerToCount) {
  auto run = [](const char* mode) {
    FakeLdap server(mode);
    WriteConfigFor(server.Addr());
    const Outcome o = RunTarvik({"-hourly"});
    std::vector<std::string> searches;
    for (const std::string& e : server.WaitFor("closed")) {
      if (e.rfind("search ", 0) == 0) searches.push_back(e);
    }
    return std::make_pair(o, searches);
  };
  const auto [sent, plain_searches] = run("ok");
  const auto [counted, searches] = run("noop");
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(counted.err, "");
  EXPECT_EQ(counted.out, sent.out);
  EXPECT_NE(counted.out.find(R"("number_account":2,)"), std::string::npos) << counted.out;
  // The client asks the same of either server.
  EXPECT_EQ(searches, plain_searches);
  ASSERT_EQ(searches.size(), 23U);
  const std::string control = " controls=1.3.6.1.4.1.4203.666.5.18";
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const bool has =
        searches[i].size() > control.size() &&
        searches[i].compare(searches[i].size() - control.size(), control.size(), control) == 0;
    EXPECT_EQ(has, i != 7 && i < 19) << searches[i];
  }
  // The pass asks for the five attributes that the account counts test.
  EXPECT_NE(searches[7].find(" attrs=zimbraIsSystemAccount,zimbraIsSystemResource,"
                             "zimbraIsAdminAccount,zimbraCalResType,zimbraAccountStatus"),
            std::string::npos)
      << searches[7];
}

// Code 4 in the control ends the run as code 4 in the final result would.
TEST(HourlyStandIn, ASizeLimitInTheControl) {
  FakeLdap server("noop-size-limit");
  WriteConfigFor(server.Addr());
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FatalMessage(o.err),
            "error: LDAP Result Code 4 \"Size Limit Exceeded\": counted past the limit");
  // Nothing is sent after the failed first count.
  std::vector<std::string> events = server.WaitFor("closed");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("search ", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace tarvik::testing

// tarvik -hourly against real directories small enough to count by hand.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"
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

class Hourly : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { slapd_ = std::make_unique<Slapd>(Fixture("hourly.ldif")); }
  static void TearDownTestSuite() { slapd_.reset(); }

  static Outcome RunFor(const Keys& keys) {
    WriteConfig(keys);
    return RunTarvik({"-hourly"});
  }

  static std::unique_ptr<Slapd> slapd_;
};
std::unique_ptr<Slapd> Hourly::slapd_;

TEST_F(Hourly, AHostWithAllFourServicesAndItsAccounts) {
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
  const Outcome o = RunFor(GoodKeys("mail.example.com"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, all);

  // The directory decides how names compare, and the record holds the
  // server's name as the directory spells it.
  EXPECT_EQ(RunFor(GoodKeys("MAIL.Example.COM")).out, all);
}

TEST_F(Hourly, AHostWithNoneOfTheServices) {
  const Outcome o = RunFor(GoodKeys("quiet.example.com"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, NoServices());
}

TEST_F(Hourly, AnEmptyHostNameStillCountsTheWholeDirectory) {
  Keys keys = GoodKeys();
  keys.erase(keys.begin());  // no zimbra_server_hostname at all
  const Outcome o = RunFor(keys);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, NoServices());
}

TEST_F(Hourly, FilterMetacharactersInTheHostNameMatchNothing) {
  // Unescaped, "*" would count every server and every account homed
  // anywhere, and ")(" would not even be a filter.
  for (const std::string host : {"*", "*)(cn=*", "mail.example.com)(|(cn=*", "\\"}) {
    const Outcome o = RunFor(GoodKeys(host));
    EXPECT_EQ(o.status, 0) << host << ": " << o.err;
    EXPECT_EQ(o.out, NoServices()) << host;
  }
}

TEST_F(Hourly, HtmlSpecialCharactersInAServerNameAreEscaped) {
  const Outcome o = RunFor(GoodKeys("a&amp;b&lt;c&gt;.example.com"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, NoServices("1", "a\\u0026b\\u003cc\\u003e.example.com"));
}

// A failed search ends the run: the fatal line, nothing printed, even though
// earlier searches had filled their fields.
TEST(HourlyFailures, ASizeLimitAfterSomeEntries) {
  Slapd slapd(Fixture("hourly.ldif"),
              "limits dn.exact=\"uid=zimbra,cn=admins,cn=zimbra\" size=2\n");
  WriteConfig(GoodKeys());
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FatalMessage(o.err).rfind("error: LDAP Result Code 4 \"Size Limit Exceeded\": ", 0), 0u)
      << o.err;
}

TEST(HourlyFailures, AServerThatGoesAwayMidSearch) {
  FakeLdap server("close-mid-search");
  Keys keys = GoodKeys();
  keys[1].second = server.Addr();
  WriteConfig(keys);
  const Outcome o = RunTarvik({"-hourly"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FatalMessage(o.err), "error: unable to read LDAP response packet: EOF");
}

}  // namespace
}  // namespace tarvik::testing

#include "hourly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/writer.hpp"

namespace tarvik {
namespace {

// The table's 22 searches as they go on the wire for the host
// mail.example.com, in table order: filter and attribute, written out whole.
// The run sends the ten account counts (8 to 17) only where the one pass
// over the host's accounts cannot decide them, after that pass.
const std::vector<std::pair<std::string, std::string>> kWire = {
    {"(&(objectClass=zimbraCos))", "cn"},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=local))", "zimbraDomainName"},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", "zimbraDomainName"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=ldap))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=proxy))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=mta))", "cn"},
    {"(&(objectclass=zimbradistributionlist)(zimbramailhost=mail.example.com))", "zimbraMailAlias"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)(zimbraMailHost=mail.example.com))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraCalResType=Equipment))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraCalResType=Location))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=active))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=maintenance))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=locked))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=closed))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=lockout))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
     "(zimbraMailHost=mail.example.com)(zimbraAccountStatus=pending))",
     "zimbraMailDeliveryAddress"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=mailbox))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=ldap))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=proxy))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=mta))", "cn"},
    {"(&(objectClass=zimbraServer)(cn=mail.example.com)(zimbraServiceEnabled=mailbox))", "cn"},
};

// The wire texts with in_filter where mail.example.com stands.
std::vector<std::pair<std::string, std::string>> Expected(std::string_view in_filter) {
  constexpr std::string_view kHost = "mail.example.com";
  std::vector<std::pair<std::string, std::string>> want = kWire;
  for (auto& [filter, attribute] : want) {
    for (std::size_t at = filter.find(kHost); at != std::string::npos;
         at = filter.find(kHost, at + in_filter.size())) {
      filter.replace(at, kHost.size(), in_filter);
    }
  }
  return want;
}

// The counts and values of the steps in table order, each account count's
// own search in place of the pass that makes it; pointers into the steps.
struct Flat {
  std::vector<const CountQuery*> counts;
  std::vector<const ValueQuery*> values;
  std::vector<const AccountPass*> passes;
};

Flat Flatten(const HourlyQueries& q) {
  Flat flat;
  for (const HourlyStep& step : q.steps) {
    if (const auto* count = std::get_if<CountQuery>(&step)) {
      EXPECT_TRUE(flat.values.empty()) << "a count after a value";
      flat.counts.push_back(count);
    } else if (const auto* pass = std::get_if<AccountPass>(&step)) {
      flat.passes.push_back(pass);
      for (const AccountCount& c : pass->counts) flat.counts.push_back(&c.own);
    } else {
      flat.values.push_back(&std::get<ValueQuery>(step));
    }
  }
  return flat;
}

void ExpectFilters(std::string_view host, std::string_view in_filter) {
  const HourlyQueries q = FormHourlyQueries(host);
  const Flat flat = Flatten(q);
  ASSERT_EQ(flat.counts.size(), 18u);
  ASSERT_EQ(flat.values.size(), 4u);
  const auto want = Expected(in_filter);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool count = i < 18;
    const std::string& filter = count ? flat.counts[i]->filter : flat.values[i - 18]->filter;
    const std::string_view attribute =
        count ? flat.counts[i]->attribute : flat.values[i - 18]->attribute;
    EXPECT_EQ(filter, want[i].first) << "query " << i;
    EXPECT_EQ(attribute, want[i].second) << "query " << i;
  }
  // The one pass over the host's accounts stands where the first account
  // count does, after the first seven counts, and reads every account
  // homed on the host.
  ASSERT_EQ(flat.passes.size(), 1u);
  ASSERT_EQ(q.steps.size(), 7u + 1 + 1 + 4);
  EXPECT_TRUE(std::holds_alternative<AccountPass>(q.steps[7]));
  EXPECT_EQ(flat.passes[0]->filter,
            "(&(objectClass=zimbraAccount)(zimbraMailHost=" + std::string(in_filter) + "))");
}

TEST(FormHourlyQueries, SendsTheTableTextsForARealHostName) {
  ExpectFilters("mail.example.com", "mail.example.com");
}

TEST(FormHourlyQueries, LeavesNothingInPlaceOfAnEmptyHostName) {
  ExpectFilters("", "");
}

TEST(FormHourlyQueries, EscapesFilterMetacharactersInTheHostName) {
  ExpectFilters("*)(cn=*", "\\2a\\29\\28cn=\\2a");
  ExpectFilters(std::string_view("a\\b\0c", 5), "a\\5cb\\00c");
}

// Each query fills its own field, in the order the record is printed, and
// names it by the key it is printed under: give every count query its
// position and every value query a name, then print.
TEST(FormHourlyQueries, EachQueryFillsItsOwnField) {
  HourlyRecord out;
  const HourlyQueries q = FormHourlyQueries("h");
  const Flat flat = Flatten(q);  // points into q
  for (std::size_t i = 0; i < flat.counts.size(); ++i) {
    const std::int64_t n = static_cast<std::int64_t>(i + 1);
    flat.counts[i]->fill(out) = n;
    HourlyRecord alone;
    flat.counts[i]->fill(alone) = n;
    EXPECT_NE(json::Encode(alone).find('"' + std::string(flat.counts[i]->key) +
                                       "\":" + std::to_string(n) + ","),
              std::string::npos)
        << flat.counts[i]->key;
  }
  for (std::size_t i = 0; i < flat.values.size(); ++i) {
    // Not "V" + std::to_string(...): GCC 12 at -O3 warns of a false overlap
    // (-Wrestrict) in "text" + std::string&&.
    const std::string v = std::string("V").append(std::to_string(i + 1));
    flat.values[i]->fill(out) = v;
    HourlyRecord alone;
    flat.values[i]->fill(alone) = v;
    EXPECT_NE(json::Encode(alone).find('"' + std::string(flat.values[i]->key) + "\":\"" + v + '"'),
              std::string::npos)
        << flat.values[i]->key;
  }
  EXPECT_EQ(json::Encode(out),
            R"({"flux_zimbra":{)"
            R"("flux_zimbra_ldap":{"number_cos":1,"number_domain":2,"number_alias_domain":3,)"
            R"("number_ldap_server":4,"name_ldap_server":"V1"},)"
            R"("flux_zimbra_proxy":{"number_proxy_server":5,"name_proxy_server":"V2"},)"
            R"("flux_zimbra_mta":{"number_mta_server":6,"name_mta_server":"V3"},)"
            R"("flux_zimbra_store":{"number_dl":7,"number_account":8,"number_admin_account":9,)"
            R"("number_resource_equipment":10,"number_resource_location":11,)"
            R"("number_active_account":12,"number_maintenance_account":13,)"
            R"("number_locked_account":14,"number_closed_account":15,"number_lockout_account":16,)"
            R"("number_pending_account":17,"number_store_server":18,"name_store_server":"V4"}}})");
}

}  // namespace
}  // namespace tarvik

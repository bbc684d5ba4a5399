#include "hourly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/writer.hpp"

namespace tarvik {
namespace {

// The 22 searches as they go on the wire for the host mail.example.com, in
// run order: filter and attribute, written out whole.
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

void ExpectFilters(std::string_view host, std::string_view in_filter) {
  const HourlyQueries q = FormHourlyQueries(host);
  ASSERT_EQ(q.counts.size(), 18u);
  ASSERT_EQ(q.values.size(), 4u);
  const auto want = Expected(in_filter);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool count = i < 18;
    const std::string& filter = count ? q.counts[i].filter : q.values[i - 18].filter;
    const std::string_view attribute = count ? q.counts[i].attribute : q.values[i - 18].attribute;
    EXPECT_EQ(filter, want[i].first) << "query " << i;
    EXPECT_EQ(attribute, want[i].second) << "query " << i;
  }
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

// Each query fills its own field, in the order the record is printed: give
// every count query its position and every value query a name, then print.
TEST(FormHourlyQueries, EachQueryFillsItsOwnField) {
  HourlyRecord out;
  const HourlyQueries q = FormHourlyQueries("h");
  for (std::size_t i = 0; i < q.counts.size(); ++i) {
    q.counts[i].fill(out) = static_cast<std::int64_t>(i + 1);
  }
  for (std::size_t i = 0; i < q.values.size(); ++i) {
    // Not "V" + std::to_string(...): GCC 12 at -O3 warns of a false overlap
    // (-Wrestrict) in "text" + std::string&&.
    q.values[i].fill(out) = std::string("V").append(std::to_string(i + 1));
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

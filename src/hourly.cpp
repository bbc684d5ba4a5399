#include "hourly.hpp"

#include <array>

namespace tarvik {

namespace {

using Record = HourlyRecord;

// Every host-dependent filter is head + host name + tail. The heads are the
// unclosed conjunctions that several queries share: a server entry named like
// this host, and a real account homed on it (neither a system account nor a
// system resource).
constexpr std::string_view kServer = "(&(objectClass=zimbraServer)(cn=";
constexpr std::string_view kAccount =
    "(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))"
    "(!(zimbraIsSystemResource=TRUE))(zimbraMailHost=";
constexpr std::string_view kList = "(&(objectclass=zimbradistributionlist)(zimbramailhost=";
constexpr std::string_view kAdmin =
    "(&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)(zimbraMailHost=";

// A service this host's server entry may enable: the entry is counted, and
// its cn read, once for each.
struct Service {
  std::string_view service;  // as the failure names it
  std::string_view tail;     // after the host name in kServer's filter
  Fill<std::int64_t> count;
  Fill<std::string> name;
};

const Service kLdap{
    "ldap", ")(zimbraServiceEnabled=ldap))",
    [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_ldap.number_ldap_server; },
    [](Record& r) -> std::string& { return r.flux_zimbra.flux_zimbra_ldap.name_ldap_server; }};
const Service kProxy{
    "proxy", ")(zimbraServiceEnabled=proxy))",
    [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_proxy.number_proxy_server; },
    [](Record& r) -> std::string& { return r.flux_zimbra.flux_zimbra_proxy.name_proxy_server; }};
const Service kMta{
    "MTA", ")(zimbraServiceEnabled=mta))",
    [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_mta.number_mta_server; },
    [](Record& r) -> std::string& { return r.flux_zimbra.flux_zimbra_mta.name_mta_server; }};
const Service kMailbox{
    "mailbox", ")(zimbraServiceEnabled=mailbox))",
    [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_store.number_store_server; },
    [](Record& r) -> std::string& { return r.flux_zimbra.flux_zimbra_store.name_store_server; }};

// The value queries, run after all counts, in this order.
const std::array<const Service*, 4> kServices{&kLdap, &kProxy, &kMta, &kMailbox};

struct CountRow {
  std::string_view head;
  bool with_host;  // false: head is the whole filter
  std::string_view tail;
  std::string_view attribute;
  Fill<std::int64_t> fill;
};

CountRow ServerCount(const Service& s) {
  return {kServer, true, s.tail, "cn", s.count};
}

// The count queries, in the order they run.
const std::array<CountRow, 18> kCounts{{
    {"(&(objectClass=zimbraCos))", false, "", "cn",
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_ldap.number_cos; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=local))", false, "", "zimbraDomainName",
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_ldap.number_domain; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", false, "", "zimbraDomainName",
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_ldap.number_alias_domain; }},
    ServerCount(kLdap),
    ServerCount(kProxy),
    ServerCount(kMta),
    {kList, true, "))", "zimbraMailAlias",
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_store.number_dl; }},
    {kAccount, true, "))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_store.number_account; }},
    {kAdmin, true, "))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_admin_account;
     }},
    {kAccount, true, ")(zimbraCalResType=Equipment))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_resource_equipment;
     }},
    {kAccount, true, ")(zimbraCalResType=Location))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_resource_location;
     }},
    {kAccount, true, ")(zimbraAccountStatus=active))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_active_account;
     }},
    {kAccount, true, ")(zimbraAccountStatus=maintenance))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_maintenance_account;
     }},
    {kAccount, true, ")(zimbraAccountStatus=locked))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_locked_account;
     }},
    {kAccount, true, ")(zimbraAccountStatus=closed))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_closed_account;
     }},
    {kAccount, true, ")(zimbraAccountStatus=lockout))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_lockout_account;
     }},
    {kAccount, true, ")(zimbraAccountStatus=pending))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_pending_account;
     }},
    ServerCount(kMailbox),
}};

std::string FilterOf(const CountRow& row, std::string_view escaped_host) {
  std::string filter(row.head);
  if (row.with_host) filter.append(escaped_host).append(row.tail);
  return filter;
}

}  // namespace

HourlyQueries FormHourlyQueries(std::string_view host_name) {
  const std::string host = ldap::EscapeFilterValue(host_name);
  HourlyQueries q;
  q.counts.reserve(kCounts.size());
  for (const CountRow& row : kCounts)
    q.counts.push_back({FilterOf(row, host), row.attribute, row.fill});
  q.values.reserve(kServices.size());
  for (const Service* s : kServices) {
    q.values.push_back({FilterOf(ServerCount(*s), host), "cn", s->name, s->service});
  }
  return q;
}

Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record) {
  for (const CountQuery& q : queries.counts) {
    Result<std::int64_t> n = ldap::CountEntries(conn, q.filter, q.attribute);
    if (!n.Ok()) return std::move(n).TakeFailure();
    q.fill(record) = n.Value();
  }
  for (const ValueQuery& q : queries.values) {
    Result<std::optional<std::string>> value = ldap::LastValue(conn, q.filter, q.attribute);
    if (!value.Ok()) return std::move(value).TakeFailure();
    if (!value.Value()) continue;
    if (value.Value()->size() > kServerNameCap) {
      return Failure{"the directory's name for this host's " + std::string(q.service) +
                     " server is over 4 KiB"};
    }
    q.fill(record) = std::move(*value.Value());
  }
  return {};
}

}  // namespace tarvik

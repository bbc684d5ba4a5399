#include "hourly.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "tally.hpp"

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
// Every account homed on this host: the candidates that each of the filters
// above tests further, and what the tally reads once.
constexpr std::string_view kHostAccounts = "(&(objectClass=zimbraAccount)(zimbraMailHost=";

// What each tallied count's filter asks beyond kHostAccounts.
constexpr AccountCondition kAnyAccount{true, "", "", false};
constexpr AccountCondition kAdminAccount{false, "zimbraIsAdminAccount", "TRUE", true};
constexpr AccountCondition kEquipment{true, "zimbraCalResType", "Equipment", false};
constexpr AccountCondition kLocation{true, "zimbraCalResType", "Location", false};
constexpr AccountCondition kActive{true, "zimbraAccountStatus", "active", false};
constexpr AccountCondition kMaintenance{true, "zimbraAccountStatus", "maintenance", false};
constexpr AccountCondition kLocked{true, "zimbraAccountStatus", "locked", false};
constexpr AccountCondition kClosed{true, "zimbraAccountStatus", "closed", false};
constexpr AccountCondition kLockout{true, "zimbraAccountStatus", "lockout", false};
constexpr AccountCondition kPending{true, "zimbraAccountStatus", "pending", false};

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
  const AccountCondition* tallied = nullptr;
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
     [](Record& r) -> std::int64_t& { return r.flux_zimbra.flux_zimbra_store.number_account; },
     &kAnyAccount},
    {kAdmin, true, "))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_admin_account;
     },
     &kAdminAccount},
    {kAccount, true, ")(zimbraCalResType=Equipment))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_resource_equipment;
     },
     &kEquipment},
    {kAccount, true, ")(zimbraCalResType=Location))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_resource_location;
     },
     &kLocation},
    {kAccount, true, ")(zimbraAccountStatus=active))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_active_account;
     },
     &kActive},
    {kAccount, true, ")(zimbraAccountStatus=maintenance))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_maintenance_account;
     },
     &kMaintenance},
    {kAccount, true, ")(zimbraAccountStatus=locked))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_locked_account;
     },
     &kLocked},
    {kAccount, true, ")(zimbraAccountStatus=closed))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_closed_account;
     },
     &kClosed},
    {kAccount, true, ")(zimbraAccountStatus=lockout))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_lockout_account;
     },
     &kLockout},
    {kAccount, true, ")(zimbraAccountStatus=pending))", "zimbraMailDeliveryAddress",
     [](Record& r) -> std::int64_t& {
       return r.flux_zimbra.flux_zimbra_store.number_pending_account;
     },
     &kPending},
    ServerCount(kMailbox),
}};

std::string FilterOf(const CountRow& row, std::string_view escaped_host) {
  std::string filter(row.head);
  if (row.with_host) filter.append(escaped_host).append(row.tail);
  return filter;
}

Result<void> TallyAccounts(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record) {
  std::vector<const CountQuery*> tallied;
  std::vector<const AccountCondition*> conditions;
  for (const CountQuery& q : queries.counts) {
    if (q.tallied == nullptr) continue;
    tallied.push_back(&q);
    conditions.push_back(q.tallied);
  }
  AccountTally tally(conditions);
  Result<void> seen = ldap::VisitEntries(
      conn, queries.accounts, tally.Names(),
      [&](const std::vector<ldap::EntryAttribute>& attributes) { tally.See(attributes); });
  if (!seen.Ok()) return seen;
  // What the tally could not decide, the directory does, one search each.
  for (std::size_t i = 0; i < tallied.size(); ++i) {
    const AccountTally::Count& c = tally.Counts()[i];
    std::int64_t n = c.entries;
    if (c.undecided) {
      Result<std::int64_t> counted =
          ldap::CountEntries(conn, tallied[i]->filter, tallied[i]->attribute);
      if (!counted.Ok()) return std::move(counted).Fault();
      n = counted.Value();
    }
    tallied[i]->fill(record) = n;
  }
  return {};
}
}  // namespace

HourlyQueries FormHourlyQueries(std::string_view host_name) {
  const std::string host = ldap::EscapeFilterValue(host_name);
  HourlyQueries q;
  q.counts.reserve(kCounts.size());
  for (const CountRow& row : kCounts)
    q.counts.push_back({FilterOf(row, host), row.attribute, row.fill, row.tallied});
  q.values.reserve(kServices.size());
  for (const Service* s : kServices) {
    q.values.push_back({FilterOf(ServerCount(*s), host), "cn", s->name, s->service});
  }
  q.accounts = std::string(kHostAccounts).append(host).append("))");
  return q;
}

Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record) {
  bool tallied = false;
  for (const CountQuery& q : queries.counts) {
    if (q.tallied != nullptr) {
      if (!tallied) {
        if (Result<void> r = TallyAccounts(conn, queries, record); !r.Ok()) return r;
        tallied = true;
      }
      continue;
    }
    Result<std::int64_t> n = ldap::CountEntries(conn, q.filter, q.attribute);
    if (!n.Ok()) return std::move(n).Fault();
    q.fill(record) = n.Value();
  }
  for (const ValueQuery& q : queries.values) {
    Result<std::optional<std::string>> value = ldap::LastValue(conn, q.filter, q.attribute);
    if (!value.Ok()) return std::move(value).Fault();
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

#include "hourly.hpp"

#include <array>

namespace tarvik {

namespace {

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

using Hourly = TemplateJsonInfluxHourly;

template <class T>
struct Row {
  std::string_view head;
  bool withHost;  // false: head is the whole filter
  std::string_view tail;
  std::string_view attr;
  T* (*field)(Hourly&);
};

// The count queries, in the order they run.
const std::array<Row<std::int64_t>, 18> kCounts{{
    {"(&(objectClass=zimbraCos))", false, "", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraLdap.NumberCos; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=local))", false, "", "zimbraDomainName",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraLdap.NumberDomain; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", false, "", "zimbraDomainName",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraLdap.NumberAliasDomain; }},
    {kServer, true, ")(zimbraServiceEnabled=ldap))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraLdap.NumberLdapServer; }},
    {kServer, true, ")(zimbraServiceEnabled=proxy))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraProxy.NumberProxyServer; }},
    {kServer, true, ")(zimbraServiceEnabled=mta))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraMta.NumberMtaServer; }},
    {kList, true, "))", "zimbraMailAlias",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberDl; }},
    {kAccount, true, "))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberAccount; }},
    {kAdmin, true, "))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberAdminAccount; }},
    {kAccount, true, ")(zimbraCalResType=Equipment))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberResourceEquipment; }},
    {kAccount, true, ")(zimbraCalResType=Location))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberResourceLocation; }},
    {kAccount, true, ")(zimbraAccountStatus=active))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberActiveAccount; }},
    {kAccount, true, ")(zimbraAccountStatus=maintenance))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberMaintenanceAccount; }},
    {kAccount, true, ")(zimbraAccountStatus=locked))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberLockedAccount; }},
    {kAccount, true, ")(zimbraAccountStatus=closed))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberClosedAccount; }},
    {kAccount, true, ")(zimbraAccountStatus=lockout))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberLockoutAccount; }},
    {kAccount, true, ")(zimbraAccountStatus=pending))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberPendingAccount; }},
    {kServer, true, ")(zimbraServiceEnabled=mailbox))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NumberStoreServer; }},
}};

// The value queries, run after all counts: this host's server name for each
// service it runs.
const std::array<Row<std::string>, 4> kValues{{
    {kServer, true, ")(zimbraServiceEnabled=ldap))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraLdap.NameLdapServer; }},
    {kServer, true, ")(zimbraServiceEnabled=proxy))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraProxy.NameProxyServer; }},
    {kServer, true, ")(zimbraServiceEnabled=mta))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraMta.NameMtaServer; }},
    {kServer, true, ")(zimbraServiceEnabled=mailbox))", "cn",
     [](Hourly& h) { return &h.FluxZimbra.FluxZimbraStore.NameStoreServer; }},
}};

template <class T>
std::string FilterOf(const Row<T>& row, std::string_view escapedHost) {
  std::string filter(row.head);
  if (row.withHost) filter.append(escapedHost).append(row.tail);
  return filter;
}

}  // namespace

HourlyQueries FormHourlyQueries(std::string_view hostName, TemplateJsonInfluxHourly& out) {
  const std::string host = ldap::EscapeFilterValue(hostName);
  HourlyQueries q;
  q.typesearchcount.reserve(kCounts.size());
  for (const auto& row : kCounts) {
    q.typesearchcount.push_back({row.field(out), FilterOf(row, host), {std::string(row.attr)}});
  }
  q.typesearchldapval.reserve(kValues.size());
  for (const auto& row : kValues) {
    q.typesearchldapval.push_back({row.field(out), FilterOf(row, host), {std::string(row.attr)}});
  }
  return q;
}

void RunHourly(ldap::Conn& l, const HourlyQueries& queries) {
  for (const auto& search : queries.typesearchcount) ldap::SearchLdapCount(l, search);
  for (const auto& search : queries.typesearchldapval) ldap::SearchLdapVal(l, search, "cn");
}

}  // namespace tarvik

/*
 * Turns two fixed tables of directory searches into ready queries for one host and runs them.
 * Forming a query joins the row's filter pieces around the escaped host name and pairs the result
 * with the address of one member of the caller's record. Running is a separate step that walks the
 * finished lists in table order, so the tables alone decide what is asked, where each answer
 * belongs and in which order the searches go out.
 */
#include "hourly.hpp"

#include <array>

namespace tarvik {

namespace {

// Every host-dependent filter is head + host name + tail. The heads are the
// unclosed conjunctions that several queries share: a server entry named like
// this host, and a real account homed on it (neither a system account nor a
// system resource).
constexpr std::string_view kServer = "(&(objectClass=zimbraServer)(cn=";
// Two parentheses stay open here, the outer conjunction and the host condition. A tail of ))
// closes both, while one such as )(zimbraAccountStatus=active)) closes the host condition, adds
// another and then closes the conjunction.
constexpr std::string_view kAccount =
    "(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))"
    "(!(zimbraIsSystemResource=TRUE))(zimbraMailHost=";
// The lower-case spelling makes no difference, as LDAP attribute names are matched without regard
// to case.
constexpr std::string_view kList = "(&(objectclass=zimbradistributionlist)(zimbramailhost=";
// Unlike kAccount this does not leave out system accounts, so an administrator that is a system
// account is in this count but not in number_account.
constexpr std::string_view kAdmin =
    "(&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)(zimbraMailHost=";

using Hourly = TemplateJsonInfluxHourly;

// T is the type of the member that receives the answer: an integer in the count table, a string in
// the value table.
template <class T>
struct Row {
  std::string_view head;
  bool with_host;  // false: head is the whole filter
  // Has to close each parenthesis that head leaves open. It is not read when with_host is false,
  // so such a row needs a complete filter in head.
  std::string_view tail;
  std::string_view attr;
  // A function rather than a pointer to member, because the target lies several structs deep and a
  // pointer to member cannot name a member of a member. The lambdas capture nothing, which lets
  // them convert to this type.
  T* (*field)(Hourly&);
};

// The count queries, in the order they run.
const std::array<Row<std::int64_t>, 18> kCounts{{
    {"(&(objectClass=zimbraCos))", false, "", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_ldap.number_cos; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=local))", false, "", "zimbraDomainName",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_ldap.number_domain; }},
    {"(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", false, "", "zimbraDomainName",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_ldap.number_alias_domain; }},
    {kServer, true, ")(zimbraServiceEnabled=ldap))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_ldap.number_ldap_server; }},
    {kServer, true, ")(zimbraServiceEnabled=proxy))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_proxy.number_proxy_server; }},
    {kServer, true, ")(zimbraServiceEnabled=mta))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_mta.number_mta_server; }},
    {kList, true, "))", "zimbraMailAlias",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_dl; }},
    {kAccount, true, "))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_account; }},
    {kAdmin, true, "))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_admin_account; }},
    {kAccount, true, ")(zimbraCalResType=Equipment))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_resource_equipment; }},
    {kAccount, true, ")(zimbraCalResType=Location))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_resource_location; }},
    {kAccount, true, ")(zimbraAccountStatus=active))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_active_account; }},
    {kAccount, true, ")(zimbraAccountStatus=maintenance))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_maintenance_account; }},
    {kAccount, true, ")(zimbraAccountStatus=locked))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_locked_account; }},
    {kAccount, true, ")(zimbraAccountStatus=closed))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_closed_account; }},
    {kAccount, true, ")(zimbraAccountStatus=lockout))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_lockout_account; }},
    {kAccount, true, ")(zimbraAccountStatus=pending))", "zimbraMailDeliveryAddress",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_pending_account; }},
    {kServer, true, ")(zimbraServiceEnabled=mailbox))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.number_store_server; }},
}};

// The value queries, run after all counts: this host's server name for each
// service it runs.
const std::array<Row<std::string>, 4> kValues{{
    {kServer, true, ")(zimbraServiceEnabled=ldap))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_ldap.name_ldap_server; }},
    {kServer, true, ")(zimbraServiceEnabled=proxy))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_proxy.name_proxy_server; }},
    {kServer, true, ")(zimbraServiceEnabled=mta))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_mta.name_mta_server; }},
    {kServer, true, ")(zimbraServiceEnabled=mailbox))", "cn",
     [](Hourly& h) { return &h.flux_zimbra.flux_zimbra_store.name_store_server; }},
}};

// The host must already be escaped, as it is inserted unchanged. For the kList row and host mail1
// the result is (&(objectclass=zimbradistributionlist)(zimbramailhost=mail1)).
template <class T>
std::string FilterOf(const Row<T>& row, std::string_view escaped_host) {
  std::string filter(row.head);
  if (row.with_host) filter.append(escaped_host).append(row.tail);
  return filter;
}

}  // namespace

HourlyQueries FormHourlyQueries(std::string_view host_name, TemplateJsonInfluxHourly& out) {
  // Escaped once for all rows, and only the host: the heads and tails hold filter syntax that
  // escaping would destroy. A name a*b becomes a\2ab and so matches a literal star.
  const std::string host = ldap::EscapeFilterValue(host_name);
  HourlyQueries q;
  q.typesearchcount.reserve(kCounts.size());
  for (const auto& row : kCounts) {
    // row.field(out) only takes an address inside out; no result is stored while the queries are
    // formed.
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
  // The literal repeats the attr of all four kValues rows, so a row asking for another attribute
  // would need this argument changed with it.
  for (const auto& search : queries.typesearchldapval) ldap::SearchLdapVal(l, search, "cn");
}

}  // namespace tarvik

#include "hourly.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvik {

namespace {

using Record = HourlyRecord;

// A member of the record: the key that it is printed under, and the way to
// it.
template <class T>
struct Target {
  std::string_view key;
  Fill<T> fill;
};

template <class>
struct MemberPointer;
template <class B, class M>
struct MemberPointer<M B::*> {
  using Block = B;
  using Type = M;
};

// The key that Block's fields give member.
template <class Block, class M>
constexpr std::string_view KeyOf(M Block::*member) {
  std::string_view key;
  json::ForEachField<Block>([&](const auto& field) {
    if constexpr (std::is_same_v<decltype(field.member), M Block::*>) {
      if (field.member == member) key = field.key;
    }
  });
  return key;
}

// Member kMember of the inventory's block kBlock, its key read from the
// block's fields, so that no key is spelled here.
template <auto kBlock, auto kMember>
constexpr auto In() {
  using Block = typename MemberPointer<decltype(kMember)>::Block;
  using T = typename MemberPointer<decltype(kMember)>::Type;
  static_assert(std::is_same_v<typename MemberPointer<decltype(kBlock)>::Type, Block>);
  constexpr std::string_view kKey = KeyOf(kMember);
  static_assert(!kKey.empty(), "a member that the record does not print");
  return Target<T>{kKey, [](Record& r) -> T& { return (r.flux_zimbra.*kBlock).*kMember; }};
}

constexpr auto kLdapBlock = &HourlyInventory::flux_zimbra_ldap;
constexpr auto kProxyBlock = &HourlyInventory::flux_zimbra_proxy;
constexpr auto kMtaBlock = &HourlyInventory::flux_zimbra_mta;
constexpr auto kStoreBlock = &HourlyInventory::flux_zimbra_store;

// A count that the directory makes from a filter of its own: head, then,
// when the filter holds the host name, the name and tail; for a server
// entry, the service it must enable stands in the tail.
struct PlainCount {
  std::string_view head;
  bool with_host;
  std::string_view tail;
  std::string_view attribute;
  const ServiceName* service = nullptr;
};

// One count of the table, declared once: the member it fills and what it
// counts, a plain count or a count of this host's accounts.
struct CountRow {
  Target<std::int64_t> target;
  std::variant<PlainCount, AccountCondition> counts;
};

constexpr CountRow Whole(Target<std::int64_t> target, std::string_view filter,
                         std::string_view attribute) {
  return {target, PlainCount{filter, false, "", attribute}};
}

constexpr CountRow Hosted(Target<std::int64_t> target, std::string_view head, std::string_view tail,
                          std::string_view attribute) {
  return {target, PlainCount{head, true, tail, attribute}};
}

constexpr CountRow Accounts(Target<std::int64_t> target, AccountCondition condition) {
  return {target, condition};
}

// The real accounts whose attribute holds word; all of them when attribute
// is empty.
constexpr AccountCondition Real(std::string_view attribute, std::string_view word) {
  return {true, attribute, word, false};
}

// Every account homed on this host: what the one pass reads.
constexpr AccountCondition kHostAccounts{false, "", "", false};

// What an account count's own search asks each entry for.
constexpr std::string_view kAccountAttribute = "zimbraMailDeliveryAddress";

// A service this host's server entry may enable: the entry is counted, and
// its cn read, once for each.
struct Service {
  const ServiceName* name;
  Target<std::int64_t> count;
  Target<std::string> server;
};

// A server entry named like this host.
constexpr std::string_view kServer = "(&(objectClass=zimbraServer)(cn=";

constexpr Service kLdap{&kLdapService, In<kLdapBlock, &LdapBlock::number_ldap_server>(),
                        In<kLdapBlock, &LdapBlock::name_ldap_server>()};
constexpr Service kProxy{&kProxyService, In<kProxyBlock, &ProxyBlock::number_proxy_server>(),
                         In<kProxyBlock, &ProxyBlock::name_proxy_server>()};
constexpr Service kMta{&kMtaService, In<kMtaBlock, &MtaBlock::number_mta_server>(),
                       In<kMtaBlock, &MtaBlock::name_mta_server>()};
constexpr Service kMailbox{&kMailboxService, In<kStoreBlock, &StoreBlock::number_store_server>(),
                           In<kStoreBlock, &StoreBlock::name_store_server>()};

constexpr CountRow ServerCount(const Service& s) {
  return {s.count, PlainCount{kServer, true, "", "cn", s.name}};
}

constexpr std::string_view kStatus = "zimbraAccountStatus";
constexpr std::string_view kResourceType = "zimbraCalResType";

// The counts, in the order they are asked; the account counts come from the
// one pass, which stands where the first of them does.
constexpr std::array<CountRow, 18> kCounts{{
    Whole(In<kLdapBlock, &LdapBlock::number_cos>(), "(&(objectClass=zimbraCos))", "cn"),
    Whole(In<kLdapBlock, &LdapBlock::number_domain>(),
          "(&(objectClass=zimbraDomain)(zimbraDomainType=local))", "zimbraDomainName"),
    Whole(In<kLdapBlock, &LdapBlock::number_alias_domain>(),
          "(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", "zimbraDomainName"),
    ServerCount(kLdap),
    ServerCount(kProxy),
    ServerCount(kMta),
    Hosted(In<kStoreBlock, &StoreBlock::number_dl>(),
           "(&(objectclass=zimbradistributionlist)(zimbramailhost=", "))", "zimbraMailAlias"),
    Accounts(In<kStoreBlock, &StoreBlock::number_account>(), Real("", "")),
    // Unlike the others, administrators count whether real or not.
    Accounts(In<kStoreBlock, &StoreBlock::number_admin_account>(),
             {false, "zimbraIsAdminAccount", "TRUE", true}),
    Accounts(In<kStoreBlock, &StoreBlock::number_resource_equipment>(),
             Real(kResourceType, "Equipment")),
    Accounts(In<kStoreBlock, &StoreBlock::number_resource_location>(),
             Real(kResourceType, "Location")),
    Accounts(In<kStoreBlock, &StoreBlock::number_active_account>(), Real(kStatus, "active")),
    Accounts(In<kStoreBlock, &StoreBlock::number_maintenance_account>(),
             Real(kStatus, "maintenance")),
    Accounts(In<kStoreBlock, &StoreBlock::number_locked_account>(), Real(kStatus, "locked")),
    Accounts(In<kStoreBlock, &StoreBlock::number_closed_account>(), Real(kStatus, "closed")),
    Accounts(In<kStoreBlock, &StoreBlock::number_lockout_account>(), Real(kStatus, "lockout")),
    Accounts(In<kStoreBlock, &StoreBlock::number_pending_account>(), Real(kStatus, "pending")),
    ServerCount(kMailbox),
}};

// The values, read after all counts, in this order.
constexpr std::array<const Service*, 4> kServices{&kLdap, &kProxy, &kMta, &kMailbox};

std::string FilterOf(const PlainCount& count, std::string_view host) {
  std::string filter(count.head);
  if (count.with_host) filter.append(host).append(count.tail);
  if (count.service != nullptr) {
    filter.append(")(zimbraServiceEnabled=").append(count.service->enabled).append("))");
  }
  return filter;
}

Result<void> Run(ldap::Conn& conn, const CountQuery& q, Record& record) {
  TARVIK_ASSIGN_OR_RETURN(q.fill(record), ldap::CountEntries(conn, q.filter, q.attribute));
  return {};
}

Result<void> Run(ldap::Conn& conn, const AccountPass& pass, Record& record) {
  std::vector<const AccountCondition*> conditions;
  conditions.reserve(pass.counts.size());
  for (const AccountCount& c : pass.counts) conditions.push_back(&c.condition);
  AccountTally tally(conditions);
  TARVIK_RETURN_IF_ERROR(ldap::VisitEntries(
      conn, pass.filter, tally.Names(),
      [&](const std::vector<ldap::EntryAttribute>& attributes) { tally.See(attributes); }));
  // What the tally could not decide, the directory does, one search each.
  for (std::size_t i = 0; i < pass.counts.size(); ++i) {
    const AccountTally::Count& counted = tally.Counts()[i];
    const CountQuery& own = pass.counts[i].own;
    if (counted.undecided) {
      TARVIK_RETURN_IF_ERROR(Run(conn, own, record));
    } else {
      own.fill(record) = counted.entries;
    }
  }
  return {};
}

Result<void> Run(ldap::Conn& conn, const ValueQuery& q, Record& record) {
  TARVIK_ASSIGN_OR_RETURN(std::optional<std::string> value,
                          ldap::LastValue(conn, q.filter, q.attribute));
  if (!value) return {};
  if (value->size() > kServerNameCap) {
    return Failure{"the directory's name for this host's " + std::string(q.service) +
                   " server is over 4 KiB"};
  }
  q.fill(record) = std::move(*value);
  return {};
}

}  // namespace

HourlyQueries FormHourlyQueries(std::string_view host_name) {
  const std::string host = ldap::EscapeFilterValue(host_name);
  HourlyQueries q;
  std::optional<std::size_t> pass;  // where it stands among the steps
  for (const CountRow& row : kCounts) {
    const auto [key, fill] = row.target;
    if (const auto* plain = std::get_if<PlainCount>(&row.counts)) {
      q.steps.emplace_back(CountQuery{FilterOf(*plain, host), plain->attribute, key, fill});
      continue;
    }
    if (!pass) {
      pass = q.steps.size();
      q.steps.emplace_back(AccountPass{AccountFilter(kHostAccounts, host), {}});
    }
    const AccountCondition& condition = std::get<AccountCondition>(row.counts);
    std::get<AccountPass>(q.steps[*pass])
        .counts.push_back(
            {condition, CountQuery{AccountFilter(condition, host), kAccountAttribute, key, fill}});
  }
  for (const Service* s : kServices) {
    q.steps.emplace_back(ValueQuery{FilterOf(std::get<PlainCount>(ServerCount(*s).counts), host),
                                    "cn", s->server.key, s->server.fill, s->name->shown});
  }
  return q;
}

Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record) {
  for (const HourlyStep& step : queries.steps) {
    TARVIK_RETURN_IF_ERROR(std::visit([&](const auto& s) { return Run(conn, s, record); }, step));
  }
  return {};
}

}  // namespace tarvik

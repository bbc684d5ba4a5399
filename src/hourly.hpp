// The hourly directory inventory: what this host's directory holds, from
// searches over the run's one bound connection: the counts of this host's
// accounts from one pass over them, the rest one search each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "ldap/ldap.hpp"
#include "tally.hpp"

namespace tarvik {

struct LdapBlock {
  std::int64_t number_cos = 0;
  std::int64_t number_domain = 0;
  std::int64_t number_alias_domain = 0;
  std::int64_t number_ldap_server = 0;
  std::string name_ldap_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_cos", &LdapBlock::number_cos},
                 json::Field{"number_domain", &LdapBlock::number_domain},
                 json::Field{"number_alias_domain", &LdapBlock::number_alias_domain},
                 json::Field{"number_ldap_server", &LdapBlock::number_ldap_server},
                 json::Field{"name_ldap_server", &LdapBlock::name_ldap_server}};
};

struct ProxyBlock {
  std::int64_t number_proxy_server = 0;
  std::string name_proxy_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_proxy_server", &ProxyBlock::number_proxy_server},
                 json::Field{"name_proxy_server", &ProxyBlock::name_proxy_server}};
};

struct MtaBlock {
  std::int64_t number_mta_server = 0;
  std::string name_mta_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_mta_server", &MtaBlock::number_mta_server},
                 json::Field{"name_mta_server", &MtaBlock::name_mta_server}};
};

struct StoreBlock {
  std::int64_t number_dl = 0;
  std::int64_t number_account = 0;
  std::int64_t number_admin_account = 0;
  std::int64_t number_resource_equipment = 0;
  std::int64_t number_resource_location = 0;
  std::int64_t number_active_account = 0;
  std::int64_t number_maintenance_account = 0;
  std::int64_t number_locked_account = 0;
  std::int64_t number_closed_account = 0;
  std::int64_t number_lockout_account = 0;
  std::int64_t number_pending_account = 0;
  std::int64_t number_store_server = 0;
  std::string name_store_server;
  using T = StoreBlock;
  static constexpr auto fields =
      std::tuple{json::Field{"number_dl", &T::number_dl},
                 json::Field{"number_account", &T::number_account},
                 json::Field{"number_admin_account", &T::number_admin_account},
                 json::Field{"number_resource_equipment", &T::number_resource_equipment},
                 json::Field{"number_resource_location", &T::number_resource_location},
                 json::Field{"number_active_account", &T::number_active_account},
                 json::Field{"number_maintenance_account", &T::number_maintenance_account},
                 json::Field{"number_locked_account", &T::number_locked_account},
                 json::Field{"number_closed_account", &T::number_closed_account},
                 json::Field{"number_lockout_account", &T::number_lockout_account},
                 json::Field{"number_pending_account", &T::number_pending_account},
                 json::Field{"number_store_server", &T::number_store_server},
                 json::Field{"name_store_server", &T::name_store_server}};
};

struct HourlyInventory {
  LdapBlock flux_zimbra_ldap;
  ProxyBlock flux_zimbra_proxy;
  MtaBlock flux_zimbra_mta;
  StoreBlock flux_zimbra_store;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_ldap", &HourlyInventory::flux_zimbra_ldap},
                 json::Field{"flux_zimbra_proxy", &HourlyInventory::flux_zimbra_proxy},
                 json::Field{"flux_zimbra_mta", &HourlyInventory::flux_zimbra_mta},
                 json::Field{"flux_zimbra_store", &HourlyInventory::flux_zimbra_store}};
};

struct HourlyRecord {
  HourlyInventory flux_zimbra;
  static constexpr auto fields = std::tuple{json::Field{"flux_zimbra", &HourlyRecord::flux_zimbra}};
};

// Where an answer goes: the member of the record that it fills.
template <class T>
using Fill = T& (*)(HourlyRecord&);

// How many entries match filter, each entry carrying only attribute.
struct CountQuery {
  std::string filter;
  std::string_view attribute;
  Fill<std::int64_t> fill;
  // Set for the counts of this host's accounts, which come from the tally;
  // filter is then the search that decides the count where the tally cannot.
  const AccountCondition* tallied = nullptr;
};

// The last value of attribute in the entries that match filter; a search that
// finds none leaves the member as it was. service names the service whose
// server entry is read ("mailbox"), for a failure to name it.
struct ValueQuery {
  std::string filter;
  std::string_view attribute;
  Fill<std::string> fill;
  std::string_view service;
};

// The longest server name taken from the directory. A server entry is named
// by its host's name, at most 253 bytes; a longer value ends the run rather
// than reach the record: "the directory's name for this host's mailbox
// server is over 4 KiB".
inline constexpr std::size_t kServerNameCap = std::size_t{4} << 10;

// The 22 queries in table order: all counts, then all values; and the one
// search over this host's accounts from which the tallied counts come.
struct HourlyQueries {
  std::vector<CountQuery> counts;
  std::vector<ValueQuery> values;
  std::string accounts;
};

// Forms the queries from this host's name. The name goes into every filter
// through RFC 4515 value escaping, so a name holding * ( ) or \ can neither
// widen a query nor break its syntax; for any real host name the filters are
// exactly the unescaped texts.
HourlyQueries FormHourlyQueries(std::string_view host_name);

// Runs the count queries, then the value queries, on the bound connection,
// and fills the record with the answers; stops at the first failed search.
// The tallied counts come from one search over this host's accounts,
// streamed and counted as they arrive, where the first of them stands in
// the table. Values are compared by hand only where they are plain ASCII
// words (letters and digits), single, under the names asked for, which the
// directory's matching rules compare as ASCII without letter case (exactly,
// for a Boolean); for a count that any other value could change, the
// directory decides with that count's own search instead.
Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record);

}  // namespace tarvik

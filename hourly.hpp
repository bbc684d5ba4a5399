// The hourly directory inventory: what this host's directory holds, from 22
// searches over the run's one bound connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/json/fields.hpp"
#include "pkg/ldap/ldap.hpp"

namespace tarvik {

struct TypeFluxZimbraLdap {
  std::int64_t NumberCos = 0;
  std::int64_t NumberDomain = 0;
  std::int64_t NumberAliasDomain = 0;
  std::int64_t NumberLdapServer = 0;
  std::string NameLdapServer;
  static constexpr auto fields =
      std::tuple{json::Field{"number_cos", &TypeFluxZimbraLdap::NumberCos},
                 json::Field{"number_domain", &TypeFluxZimbraLdap::NumberDomain},
                 json::Field{"number_alias_domain", &TypeFluxZimbraLdap::NumberAliasDomain},
                 json::Field{"number_ldap_server", &TypeFluxZimbraLdap::NumberLdapServer},
                 json::Field{"name_ldap_server", &TypeFluxZimbraLdap::NameLdapServer}};
};

struct TypeFluxZimbraProxy {
  std::int64_t NumberProxyServer = 0;
  std::string NameProxyServer;
  static constexpr auto fields =
      std::tuple{json::Field{"number_proxy_server", &TypeFluxZimbraProxy::NumberProxyServer},
                 json::Field{"name_proxy_server", &TypeFluxZimbraProxy::NameProxyServer}};
};

struct TypeFluxZimbraMta {
  std::int64_t NumberMtaServer = 0;
  std::string NameMtaServer;
  static constexpr auto fields =
      std::tuple{json::Field{"number_mta_server", &TypeFluxZimbraMta::NumberMtaServer},
                 json::Field{"name_mta_server", &TypeFluxZimbraMta::NameMtaServer}};
};

struct TypeFluxZimbraStore {
  std::int64_t NumberDl = 0;
  std::int64_t NumberAccount = 0;
  std::int64_t NumberAdminAccount = 0;
  std::int64_t NumberResourceEquipment = 0;
  std::int64_t NumberResourceLocation = 0;
  std::int64_t NumberActiveAccount = 0;
  std::int64_t NumberMaintenanceAccount = 0;
  std::int64_t NumberLockedAccount = 0;
  std::int64_t NumberClosedAccount = 0;
  std::int64_t NumberLockoutAccount = 0;
  std::int64_t NumberPendingAccount = 0;
  std::int64_t NumberStoreServer = 0;
  std::string NameStoreServer;
  using T = TypeFluxZimbraStore;
  static constexpr auto fields =
      std::tuple{json::Field{"number_dl", &T::NumberDl},
                 json::Field{"number_account", &T::NumberAccount},
                 json::Field{"number_admin_account", &T::NumberAdminAccount},
                 json::Field{"number_resource_equipment", &T::NumberResourceEquipment},
                 json::Field{"number_resource_location", &T::NumberResourceLocation},
                 json::Field{"number_active_account", &T::NumberActiveAccount},
                 json::Field{"number_maintenance_account", &T::NumberMaintenanceAccount},
                 json::Field{"number_locked_account", &T::NumberLockedAccount},
                 json::Field{"number_closed_account", &T::NumberClosedAccount},
                 json::Field{"number_lockout_account", &T::NumberLockoutAccount},
                 json::Field{"number_pending_account", &T::NumberPendingAccount},
                 json::Field{"number_store_server", &T::NumberStoreServer},
                 json::Field{"name_store_server", &T::NameStoreServer}};
};

struct FluxZimbraHourly {
  TypeFluxZimbraLdap FluxZimbraLdap;
  TypeFluxZimbraProxy FluxZimbraProxy;
  TypeFluxZimbraMta FluxZimbraMta;
  TypeFluxZimbraStore FluxZimbraStore;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_ldap", &FluxZimbraHourly::FluxZimbraLdap},
                 json::Field{"flux_zimbra_proxy", &FluxZimbraHourly::FluxZimbraProxy},
                 json::Field{"flux_zimbra_mta", &FluxZimbraHourly::FluxZimbraMta},
                 json::Field{"flux_zimbra_store", &FluxZimbraHourly::FluxZimbraStore}};
};

struct TemplateJsonInfluxHourly {
  FluxZimbraHourly FluxZimbra;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra", &TemplateJsonInfluxHourly::FluxZimbra}};
};

// The two query lists. Each record points into the hourly record, which must
// therefore stay where it is for as long as the lists are used.
struct HourlyQueries {
  std::vector<ldap::TypesearchCount> typesearchcount;         // C1..C18, in run order
  std::vector<ldap::TypesearchLdapValues> typesearchldapval;  // V1..V4, in run order
};

// Forms the 22 queries from this host's name. The name goes into every filter
// through RFC 4515 value escaping, so a name holding * ( ) or \ can neither
// widen a query nor break its syntax; for any real host name the filters are
// exactly the unescaped texts.
HourlyQueries FormHourlyQueries(std::string_view hostName, TemplateJsonInfluxHourly& out);

// Runs the count queries, then the value queries, on the bound connection.
// A failed search ends the run inside the directory client.
void RunHourly(ldap::Conn& l, const HourlyQueries& queries);

}  // namespace tarvik

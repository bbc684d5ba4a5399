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
  std::int64_t number_cos = 0;
  std::int64_t number_domain = 0;
  std::int64_t number_alias_domain = 0;
  std::int64_t number_ldap_server = 0;
  std::string name_ldap_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_cos", &TypeFluxZimbraLdap::number_cos},
                 json::Field{"number_domain", &TypeFluxZimbraLdap::number_domain},
                 json::Field{"number_alias_domain", &TypeFluxZimbraLdap::number_alias_domain},
                 json::Field{"number_ldap_server", &TypeFluxZimbraLdap::number_ldap_server},
                 json::Field{"name_ldap_server", &TypeFluxZimbraLdap::name_ldap_server}};
};

struct TypeFluxZimbraProxy {
  std::int64_t number_proxy_server = 0;
  std::string name_proxy_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_proxy_server", &TypeFluxZimbraProxy::number_proxy_server},
                 json::Field{"name_proxy_server", &TypeFluxZimbraProxy::name_proxy_server}};
};

struct TypeFluxZimbraMta {
  std::int64_t number_mta_server = 0;
  std::string name_mta_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_mta_server", &TypeFluxZimbraMta::number_mta_server},
                 json::Field{"name_mta_server", &TypeFluxZimbraMta::name_mta_server}};
};

struct TypeFluxZimbraStore {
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
  using T = TypeFluxZimbraStore;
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

struct FluxZimbraHourly {
  TypeFluxZimbraLdap flux_zimbra_ldap;
  TypeFluxZimbraProxy flux_zimbra_proxy;
  TypeFluxZimbraMta flux_zimbra_mta;
  TypeFluxZimbraStore flux_zimbra_store;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_ldap", &FluxZimbraHourly::flux_zimbra_ldap},
                 json::Field{"flux_zimbra_proxy", &FluxZimbraHourly::flux_zimbra_proxy},
                 json::Field{"flux_zimbra_mta", &FluxZimbraHourly::flux_zimbra_mta},
                 json::Field{"flux_zimbra_store", &FluxZimbraHourly::flux_zimbra_store}};
};

struct TemplateJsonInfluxHourly {
  FluxZimbraHourly flux_zimbra;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra", &TemplateJsonInfluxHourly::flux_zimbra}};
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
HourlyQueries FormHourlyQueries(std::string_view host_name, TemplateJsonInfluxHourly& out);

// Runs the count queries, then the value queries, on the bound connection.
// A failed search ends the run inside the directory client.
void RunHourly(ldap::Conn& l, const HourlyQueries& queries);

}  // namespace tarvik

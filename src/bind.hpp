// The bind every run makes, and the setup check with it: as Zimbra's own
// administrator identity, over StartTLS when the host's configuration says
// its directory offers it (as Zimbra's own services do), the certificate
// checked unless "ssl_allow_untrusted_certs", Zimbra's switch for that,
// says not to.
#pragma once

#include <string_view>

#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"

namespace tarvik {

inline constexpr std::string_view kBindDn = "uid=zimbra,cn=admins,cn=zimbra";

inline ldap::TlsSetting TlsSettingOf(const zimbra::LocalConfig& config) {
  return {config.Get("ldap_starttls_supported") == "1",
          config.Get("ssl_allow_untrusted_certs") != "true"};
}

}  // namespace tarvik

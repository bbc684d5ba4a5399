// The server's certificate: what libldap's verdict on it means, and the
// checks of its names and purposes that libldap leaves out.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ldap.h>

#include <memory>
#include <string>
#include <string_view>

#include "ldap/tls.hpp"

namespace tarvik::ldap {

namespace {

struct CertDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
using CertPtr = std::unique_ptr<gnutls_x509_crt_int, CertDeleter>;

// The server's own certificate, as the handshake received it.
CertPtr PeerCertificate(LDAP* ld) {
  berval der{};
  if (ldap_get_option(ld, LDAP_OPT_X_TLS_PEERCERT, &der) != LDAP_OPT_SUCCESS) return nullptr;
  std::unique_ptr<char, decltype(&ber_memfree)> hold(der.bv_val, ber_memfree);
  gnutls_x509_crt_t raw = nullptr;
  if (der.bv_val == nullptr || gnutls_x509_crt_init(&raw) < 0) return nullptr;
  CertPtr crt(raw);
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(der.bv_val),
                            static_cast<unsigned>(der.bv_len)};
  if (gnutls_x509_crt_import(crt.get(), &data, GNUTLS_X509_FMT_DER) < 0) return nullptr;
  return crt;
}

}  // namespace

std::string UntrustedCertificate(std::string_view host) {
  return "its certificate is not signed by a trusted authority, or not issued for " +
         std::string(host);
}

// libldap holds no fact that tells a certificate it rejected from a
// handshake that failed otherwise: both end in LDAP_CONNECT_ERROR, and only
// the diagnostic message differs. As measured on libldap 2.5.13 with GnuTLS
// 3.7.9 (Debian 12's libldap-2.5-0 2.5.13+dfsg-5), a chain to an authority
// not trusted and a chain for another name both end the handshake with
// libldap's own -1 rather than a GnuTLS code, and the message is GnuTLS's
// text for that code, "(unknown error code)". A message that names the
// certificate is taken too, for builds whose own checks word it so.
// ldap_tls_test's LibldapsVerdictOnCertificates holds the measured texts and
// fails when the library changes them.
bool RejectedCertificate(int rc, std::string_view diagnostic) {
  return rc == LDAP_CONNECT_ERROR && (diagnostic == "(unknown error code)" ||
                                      diagnostic.find("certificate") != std::string_view::npos);
}

bool IssuedForServer(LDAP* ld, std::string_view host) {
  const CertPtr crt = PeerCertificate(ld);
  const std::string name(host);
  return crt != nullptr && gnutls_x509_crt_check_hostname2(crt.get(), name.c_str(), 0) != 0 &&
         gnutls_x509_crt_check_key_purpose(crt.get(), GNUTLS_KP_TLS_WWW_SERVER, 0) != 0;
}

}  // namespace tarvik::ldap

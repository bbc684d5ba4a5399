// What libldap itself says when a StartTLS handshake fails, as the client
// reads it (src/ldap/cert.cpp): held here against the library as installed,
// so that a libldap that words its verdict otherwise fails this test, not a
// run on a mail server.
#include <gtest/gtest.h>
#include <ldap.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ldap/tls.hpp"
#include "tests/fakeldap/server.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/tls.hpp"

namespace tarvik::ldap {
namespace {

using testing::FakeLdap;
using testing::Slapd;
using testing::TestCerts;

struct Verdict {
  int rc = LDAP_SUCCESS;
  std::string diagnostic;
};

// StartTLS on a fresh handle to host, trusting ca_pem alone and demanding a
// certificate that verifies, with nothing of the account's LDAP
// configuration read.
Verdict StartTlsWith(const std::string& host, const std::string& ca_pem) {
  setenv("LDAPNOINIT", "1", 1);
  LDAP* raw = nullptr;
  const std::string url = "ldap://" + host + ":389";
  if (ldap_initialize(&raw, url.c_str()) != LDAP_SUCCESS) return {LDAP_OTHER, "no handle"};
  const std::unique_ptr<LDAP, void (*)(LDAP*)> ld(
      raw, [](LDAP* l) { ldap_unbind_ext(l, nullptr, nullptr); });
  int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld.get(), LDAP_OPT_X_TLS_CACERTFILE, ca_pem.c_str());
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld.get(), LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  int is_server = 0;
  ldap_set_option(ld.get(), LDAP_OPT_X_TLS_NEWCTX, &is_server);
  Verdict v;
  v.rc = ldap_start_tls_s(ld.get(), nullptr, nullptr);
  char* diag = nullptr;
  ldap_get_option(ld.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  if (diag != nullptr) v.diagnostic = diag;
  ldap_memfree(diag);
  return v;
}

// Measured on libldap 2.5.13 with GnuTLS 3.7.9 (Debian 12). A change here is
// a change of the library: RejectedCertificate and its comment must follow.
TEST(LibldapsVerdictOnCertificates, AreTheTextsTheClientReads) {
  const TestCerts certs;
  struct Case {
    const char* served;
    int rc;
    std::string diagnostic;
    bool rejected;  // what RejectedCertificate makes of it
  } cases[] = {
      {"server", LDAP_SUCCESS, "", false},
      // A chain to an authority not trusted: libldap's own -1, in GnuTLS's
      // words.
      {"stranger", LDAP_CONNECT_ERROR, "(unknown error code)", true},
      // A chain that verifies, for another name.
      {"misnamed", LDAP_CONNECT_ERROR, "(unknown error code)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    const Slapd server({}, {}, testing::TlsOptions(certs, c.served));
    const Verdict v = StartTlsWith(testing::kTlsHost, certs.Pem("ca"));
    EXPECT_EQ(v.rc, c.rc);
    EXPECT_EQ(v.diagnostic, c.diagnostic);
    EXPECT_EQ(RejectedCertificate(v.rc, v.diagnostic), c.rejected);
  }
}

// A handshake that fails on what the server sent, not on its certificate.
TEST(LibldapsVerdictOnCertificates, OtherHandshakeFailuresReadOtherwise) {
  const TestCerts certs;
  const FakeLdap plain("starttls-plain");
  const Verdict v = StartTlsWith(plain.Addr(), certs.Pem("ca"));
  EXPECT_EQ(v.rc, LDAP_CONNECT_ERROR);
  EXPECT_EQ(v.diagnostic, "An unexpected TLS packet was received.");
  EXPECT_FALSE(RejectedCertificate(v.rc, v.diagnostic));
}

}  // namespace
}  // namespace tarvik::ldap

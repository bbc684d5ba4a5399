// What tests of LDAP over TLS need: throw-away certificates
// (tests/slapd/make-certs), the run-slapd options that serve with them, and
// the probe's trust in a test authority. tests/sandbox resolves kTlsHost
// and kOtherTlsHost to 127.0.0.1, so a test gives the probe ldap_host
// kTlsHost and serves one of these certificates:
//
//   TestCerts certs;
//   TrustZimbraCa(certs.Pem("ca"));
//   Slapd server(entries, {}, TlsOptions(certs, "server"));
#pragma once

#include <string>
#include <vector>

namespace tarvik::testing {

inline constexpr const char* kTlsHost = "ldap.tarvik.test";
inline constexpr const char* kOtherTlsHost = "other.tarvik.test";

// A fresh temporary directory of certificates with their keys, removed with
// the object. By name:
//   "ca"        the test authority
//   "server"    for kTlsHost, signed by "ca"
//   "misnamed"  for kOtherTlsHost, signed by "ca"
//   "other-ca"  a second authority that nothing trusts
//   "stranger"  for kTlsHost, signed by "other-ca"
// and, signed by "ca", the certificates that tests/slapd/make-certs lists
// for the name and purpose checks ("san-other", "ip-other", "client-only",
// "ip", "wildcard", "cn-only", "cn-ip").
// Throws std::runtime_error when they cannot be made.
class TestCerts {
 public:
  TestCerts();
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Pem(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  std::string dir_;
};

// run-slapd's options that serve certificate name (with its key) and
// offer StartTLS; the server's own CA file is "ca".
std::vector<std::string> TlsOptions(const TestCerts& certs, const std::string& name);

// run-slapd's option under which a simple bind without TLS gets code 13,
// confidentiality required.
inline constexpr const char* kRequireTlsBinds = "--simple-bind-tls";

// Puts ca_pem where the probe looks for Zimbra's own authority:
// /opt/zimbra/conf/ca/ca.pem and its hashed links (openssl rehash). Throws
// std::runtime_error when that fails.
void TrustZimbraCa(const std::string& ca_pem);

}  // namespace tarvik::testing

// The test directory servers are what the end-to-end suites take them for:
// with TLS, a StartTLS bind works under the right authority and name and a
// plain one is refused; with the noopsrch overlay, a search that carries the
// no-op search control gets its counts and no entry.
#include <gtest/gtest.h>
#include <ldap.h>

#include <cstring>
#include <string>

#include "tests/harness/noopsrch.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/tls.hpp"

namespace tarvik::testing {
namespace {

constexpr const char* kNoopSearch = "1.3.6.1.4.1.4203.666.5.18";

LDAP* Open(const std::string& host) {
  LDAP* ld = nullptr;
  EXPECT_EQ(ldap_initialize(&ld, ("ldap://" + host).c_str()), LDAP_SUCCESS);
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  return ld;
}

int Bind(LDAP* ld) {
  berval cred{std::strlen(Slapd::kPassword), const_cast<char*>(Slapd::kPassword)};
  return ldap_sasl_bind_s(ld, Slapd::kBindDN, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

// StartTLS trusting ca alone and demanding a certificate that names the host.
int StartTls(LDAP* ld, const std::string& ca) {
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  int zero = 0;
  if (int rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero); rc != LDAP_OPT_SUCCESS) return rc;
  return ldap_start_tls_s(ld, nullptr, nullptr);
}

struct TlsCase {
  const char* name;
  const char* served;   // the server's certificate
  const char* trusted;  // the client's authority
  const char* host;     // the name the client connects to
  bool works;
};

TEST(TestSlapd, StartTlsChecksTheAuthorityAndTheName) {
  const TestCerts certs;
  const TlsCase cases[] = {
      {"good", "server", "ca", kTlsHost, true},
      {"other authority", "stranger", "ca", kTlsHost, false},
      {"other name", "misnamed", "ca", kTlsHost, false},
      {"connected by another name", "server", "ca", kOtherTlsHost, false},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = TlsOptions(certs, c.served);
    options.push_back(kRequireTlsBinds);
    const Slapd server({}, {}, options);
    LDAP* ld = Open(c.host);
    const int rc = StartTls(ld, certs.Pem(c.trusted));
    if (c.works) {
      EXPECT_EQ(rc, LDAP_SUCCESS) << ldap_err2string(rc);
      EXPECT_EQ(Bind(ld), LDAP_SUCCESS);
    } else {
      EXPECT_EQ(rc, LDAP_CONNECT_ERROR) << ldap_err2string(rc);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
}

TEST(TestSlapd, RequiringTlsRefusesAPlainBindOnly) {
  const TestCerts certs;
  std::vector<std::string> options = TlsOptions(certs, "server");
  options.push_back(kRequireTlsBinds);
  const Slapd server({}, {}, options);
  LDAP* ld = Open(kTlsHost);
  EXPECT_EQ(Bind(ld), LDAP_CONFIDENTIALITY_REQUIRED);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
}

TEST(TestSlapd, WithoutTlsStartTlsIsRefused) {
  const TestCerts certs;
  const Slapd server;
  LDAP* ld = Open(kTlsHost);
  EXPECT_EQ(StartTls(ld, certs.Pem("ca")), LDAP_PROTOCOL_ERROR);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
}

// The counts that the no-op search control reports, as "code entries
// continuations", and the entries that arrived with them.
struct Counts {
  std::string control;
  int entries = 0;
  int result = -1;
};

Counts NoopSearch(LDAP* ld, const char* filter) {
  LDAPControl control{const_cast<char*>(kNoopSearch), {0, nullptr}, 0};
  LDAPControl* controls[] = {&control, nullptr};
  char* attrs[] = {const_cast<char*>("1.1"), nullptr};
  LDAPMessage* res = nullptr;
  Counts counts;
  counts.result = ldap_search_ext_s(ld, "", LDAP_SCOPE_SUBTREE, filter, attrs, 0, controls, nullptr,
                                    nullptr, 0, &res);
  counts.entries = ldap_count_entries(ld, res);
  LDAPControl** got = nullptr;
  int code = 0;
  EXPECT_EQ(ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, &got, 0), LDAP_SUCCESS);
  if (LDAPControl* c = ldap_control_find(kNoopSearch, got, nullptr); c != nullptr) {
    BerElement* ber = ber_init(&c->ldctl_value);
    ber_int_t rc = 0;
    ber_int_t entries = 0;
    ber_int_t refs = 0;
    if (ber_scanf(ber, "{iii}", &rc, &entries, &refs) != LBER_ERROR) {
      counts.control =
          std::to_string(rc) + " " + std::to_string(entries) + " " + std::to_string(refs);
    }
    ber_free(ber, 1);
  }
  ldap_controls_free(got);
  ldap_msgfree(res);
  return counts;
}

TEST(TestSlapd, TheOverlayAnswersTheNoopSearchControlWithCounts) {
  const Module m = NoopsrchModule();
  if (m.path.empty()) GTEST_SKIP() << m.why_not;
  const std::string entries =
      "dn: cn=a,cn=zimbra\nobjectClass: organizationalRole\ncn: a\n\n"
      "dn: cn=b,cn=zimbra\nobjectClass: organizationalRole\ncn: b\n\n"
      "dn: cn=c,cn=zimbra\nobjectClass: organizationalRole\ncn: c\n";
  // Under a size limit of 2 the module reports code 4 already at exactly 2
  // matches, where a plain search succeeds; the final result stays 0.
  const std::string limit = std::string("limits dn.exact=\"") + Slapd::kBindDN + "\" size=2\n";
  struct Case {
    const char* name;
    const char* extra_conf;
    const char* filter;
    const char* control;
  };
  const Case cases[] = {
      {"three", "", "(|(cn=a)(cn=b)(cn=c))", "0 3 0"},
      {"none", "", "(cn=none)", "0 0 0"},
      {"two under a limit of 2", limit.c_str(), "(|(cn=a)(cn=b))", "4 2 0"},
      {"three under a limit of 2", limit.c_str(), "(|(cn=a)(cn=b)(cn=c))", "4 3 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Slapd server(entries, c.extra_conf, NoopsrchOptions(m.path));
    LDAP* ld = Open("127.0.0.1");
    ASSERT_EQ(Bind(ld), LDAP_SUCCESS);
    const Counts counts = NoopSearch(ld, c.filter);
    EXPECT_EQ(counts.result, LDAP_SUCCESS);
    EXPECT_EQ(counts.entries, 0);
    EXPECT_EQ(counts.control, c.control);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace tarvik::testing

// The probe's TLS as the account that runs it cannot change it: no LDAP*
// variable, ldaprc or ldap.conf loosens or breaks the certificate check,
// and SSLKEYLOGFILE never makes it write the session's secrets to a file,
// while the commands of a daily run still get the environment as given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/testdir.hpp"
#include "tests/harness/tls.hpp"

namespace tarvik::testing {
namespace {

// libldap's settings that would accept any certificate, or one from the
// authority that the probe does not trust.
std::string Loosening(const TestCerts& certs) {
  return "TLS_REQCERT never\nTLS_CACERT " + certs.Pem("other-ca") + "\n";
}

Keys StartTlsKeys() {
  Keys keys = GoodKeys();
  keys[1].second = kTlsHost;
  keys.emplace_back("ldap_starttls_supported", "1");
  return keys;
}

// Runs tarvik in the working directory dir (where libldap would look for
// ./ldaprc), with extra_env.
Outcome RunIn(const std::string& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Outcome o;
  try {
    o = RunTarvik(args, extra_env);
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);
  return o;
}

class TlsEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    TrustZimbraCa(certs_.Pem("ca"));
    WriteConfig(StartTlsKeys());
  }
  std::vector<std::string> Serving(const std::string& cert) const {
    std::vector<std::string> options = TlsOptions(certs_, cert);
    options.insert(options.end(), {"--debug", "stats"});
    return options;
  }
  TestCerts certs_;
  TestDir home_;
};

TEST_F(TlsEnvironment, NothingLoosensTheCertificateCheck) {
  // Signed by the authority that only the variables and files name.
  const Slapd server({}, {}, Serving("stranger"));
  const std::string loose = Loosening(certs_);
  home_.Write(".ldaprc", loose, 0644);
  home_.Write("ldaprc", loose, 0644);
  home_.Write("custom-rc", loose, 0644);
  const std::string conf = home_.Write("ldap.conf", loose, 0644);
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const std::string home = "HOME=" + home_.Path();
  const Case cases[] = {
      {"LDAPTLS_REQCERT=never", {"LDAPTLS_REQCERT=never"}},
      {"LDAPTLS_CACERT", {"LDAPTLS_CACERT=" + certs_.Pem("other-ca")}},
      {"LDAPTLS_CACERTDIR", {"LDAPTLS_CACERTDIR=" + certs_.Dir()}},
      {"LDAPRC", {"LDAPRC=custom-rc", home}},
      {"LDAPCONF", {"LDAPCONF=" + conf}},
      {"~/.ldaprc and ./ldaprc", {home}},
      {"all at once",
       {"LDAPTLS_REQCERT=never", "LDAPTLS_CACERT=" + certs_.Pem("other-ca"), "LDAPRC=custom-rc",
        "LDAPCONF=" + conf, home}},
  };
  const std::string refused =
      "LDAP Result Code 200 \"Network Error\": cannot start TLS with " + std::string(kTlsHost) +
      " port 389: its certificate is not signed by a trusted authority, or not issued for " +
      kTlsHost;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunIn(home_.Path(), {"-hourly"}, c.env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), refused);
  }
  const std::string bind = std::string(" BIND dn=\"") + Slapd::kBindDN;
  EXPECT_EQ(ReadFile(server.Dir() + "/slapd.log").find(bind), std::string::npos);
}

TEST_F(TlsEnvironment, NothingBreaksAGoodConnection) {
  const Slapd server(Fixture("hourly.ldif"), {}, Serving("server"));
  const Outcome plain = RunIn(home_.Path(), {"-hourly"}, {});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Each would make the handshake fail if libldap took it.
  const std::string broken =
      "TLS_CACERT /nonexistent/ca.pem\nTLS_CACERTDIR /nonexistent\nTLS_CIPHER_SUITE NONE\n"
      "TLS_PROTOCOL_MIN 9.9\nTLS_CERT /nonexistent/cert.pem\nTLS_KEY /nonexistent/key.pem\n";
  home_.Write(".ldaprc", broken, 0644);
  home_.Write("ldaprc", broken, 0644);
  const std::string conf = home_.Write("ldap.conf", broken, 0644);
  const Outcome o = RunIn(home_.Path(), {"-hourly"},
                          {"HOME=" + home_.Path(), "LDAPCONF=" + conf, "LDAPRC=ldaprc",
                           "LDAPTLS_CACERT=/nonexistent/ca.pem", "LDAPTLS_CIPHER_SUITE=NONE",
                           "LDAPTLS_PROTOCOL_MIN=9.9", "LDAPTLS_CERT=/nonexistent/cert.pem",
                           "LDAPTLS_KEY=/nonexistent/key.pem"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, plain.out);
}

TEST_F(TlsEnvironment, NoKeyLogIsWritten) {
  const Slapd server(Fixture("hourly.ldif"), {}, Serving("server"));
  // The same libraries write one for a client that does not hide the
  // variable: ldapsearch over StartTLS.
  const std::string witness = home_.Path() + "/witness.keys";
  const Outcome search = RunProgram(
      "/usr/bin/ldapsearch",
      {"ldapsearch", "-x", "-ZZ", "-H", std::string("ldap://") + kTlsHost, "-b", "", "-s", "base",
       "1.1"},
      {"PATH=/usr/bin:/bin", "LDAPTLS_CACERT=" + certs_.Pem("ca"), "SSLKEYLOGFILE=" + witness});
  ASSERT_EQ(search.status, 0) << search.err;
  ASSERT_FALSE(ReadFile(witness).empty()) << "GnuTLS wrote no key log for ldapsearch";

  const std::string keys = home_.Path() + "/tarvik.keys";
  const std::string seen = "/opt/seen-key-log";
  WriteFile("/opt/zimbra/bin/morvctl", "#!/bin/sh\nprintf %s \"$SSLKEYLOGFILE\" >" + seen + "\n",
            0755);
  WriteFile("/opt/zimbra/bin/zmcontrol",
            "#!/bin/sh\ncat '" + FixturePath("daily/release.txt") + "'\n", 0755);
  for (const char* mode : {"-hourly", "-daily"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(seen);
    const Outcome o = RunTarvik({mode}, {"SSLKEYLOGFILE=" + keys});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(std::filesystem::exists(keys));
  }
  // The tools got the variable as the probe was given it.
  EXPECT_EQ(ReadFile(seen), keys);
}

}  // namespace
}  // namespace tarvik::testing

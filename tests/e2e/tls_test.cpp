// tarvik over StartTLS, as the host's configuration asks for it with
// ldap_starttls_supported: the same record as over plain LDAP, the password
// never on the wire in clear, and every way TLS can fail ending the run
// before any bind, never falling back to plain LDAP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/tls.hpp"

namespace tarvik::testing {
namespace {

constexpr const char* kStartTls = "ldap_starttls_supported";
constexpr const char* kUntrusted = "ssl_allow_untrusted_certs";

// The test directory's keys for host, over StartTLS unless tls is "".
Keys TlsKeys(const std::string& host, const std::string& tls = "1",
             const std::string& untrusted = "") {
  Keys keys = GoodKeys();
  keys[1].second = host;
  if (!tls.empty()) keys.emplace_back(kStartTls, tls);
  if (!untrusted.empty()) keys.emplace_back(kUntrusted, untrusted);
  return keys;
}

Outcome RunWith(const Keys& keys, const std::vector<std::string>& args = {"-hourly"}) {
  WriteConfig(keys);
  return RunTarvik(args);
}

// Whether slapd (run with "--debug stats") logged the probe's bind; the
// harness's readiness check binds anonymously.
bool SawBind(const Slapd& server) {
  const std::string bind = std::string(" BIND dn=\"") + Slapd::kBindDN;
  return ReadFile(server.Dir() + "/slapd.log").find(bind) != std::string::npos;
}

std::string Refused(const std::string& host, const std::string& why) {
  return "LDAP Result Code 200 \"Network Error\": cannot start TLS with " + host +
         " port 389: " + why;
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override { TrustZimbraCa(certs_.Pem("ca")); }
  std::vector<std::string> Serving(const std::string& cert, bool require_tls = false) const {
    std::vector<std::string> options = TlsOptions(certs_, cert);
    if (require_tls) options.emplace_back(kRequireTlsBinds);
    options.insert(options.end(), {"--debug", "stats"});
    return options;
  }
  TestCerts certs_;
};

TEST_F(Tls, TheHourlyRecordIsTheSameOverStartTls) {
  const Slapd server(Fixture("hourly.ldif"), {}, Serving("server"));
  const Outcome plain = RunWith(TlsKeys(kTlsHost, ""));
  const Outcome tls = RunWith(TlsKeys(kTlsHost));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(tls.status, 0) << tls.err;
  EXPECT_EQ(tls.err, "");
  EXPECT_EQ(tls.out, plain.out);
  EXPECT_EQ(tls.out.rfind("{\"flux_zimbra\":", 0), 0u);
  // StartTLS is the connection's first operation, the bind its second.
  const std::string log = ReadFile(server.Dir() + "/slapd.log");
  const std::size_t start = log.rfind(" op=0 EXT oid=1.3.6.1.4.1.1466.20037");
  ASSERT_NE(start, std::string::npos) << log;
  const std::string conn = log.substr(log.rfind("conn=", start), start - log.rfind("conn=", start));
  EXPECT_NE(log.find(conn + " op=1 BIND dn=\"" + Slapd::kBindDN, start), std::string::npos) << log;
  // Only "1" asks for it: any other value is plain LDAP as without the key.
  for (const char* other : {"0", "true", "yes", " 1", ""}) {
    SCOPED_TRACE(other);
    Keys keys = TlsKeys(kTlsHost, "");
    keys.emplace_back(kStartTls, other);
    EXPECT_EQ(RunWith(keys).out, plain.out);
  }
}

TEST_F(Tls, ADirectoryThatRequiresTlsForBindsTakesOnlyStartTls) {
  const Slapd server({}, {}, Serving("server", true));
  const Outcome plain = RunWith(TlsKeys(kTlsHost, ""), {"-h"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(FatalMessage(plain.err).rfind("LDAP Result Code 13 \"Confidentiality Required\": ", 0),
            0u)
      << plain.err;
  // -h binds first, over TLS as every mode does.
  const Outcome tls = RunWith(TlsKeys(kTlsHost), {"-h"});
  EXPECT_EQ(tls.status, 0) << tls.err;
  EXPECT_EQ(tls.err, Usage());
}

// Copies one connection on 127.0.0.2:389 to the directory on 127.0.0.1:389
// and back, keeping every byte it passes on.
class Relay {
 public:
  Relay() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = Address("127.0.0.2");
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 1) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    done_ = std::async(std::launch::async, [this] { return Pass(); });
  }
  ~Relay() { close(listener_); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Everything that went either way, once the connection has ended.
  std::string Recorded() { return done_.get(); }

 private:
  static sockaddr_in Address(const char* ip) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(389);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
  }

  std::string Pass() const {
    std::string seen;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Address("127.0.0.1");
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      return seen;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[4096];
    for (bool open = true; open && poll(fds, 2, 30000) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        open = n > 0 && write(fds[1 - i].fd, buf, static_cast<size_t>(n)) == n;
        if (n > 0) seen.append(buf, static_cast<size_t>(n));
      }
    }
    close(client);
    close(server);
    return seen;
  }

  int listener_ = -1;
  std::future<std::string> done_;
};

TEST_F(Tls, ARelayBetweenProbeAndDirectoryNeverSeesThePassword) {
  const Slapd server(Fixture("hourly.ldif"), {}, Serving("server", true));
  // The relay's address is not the certificate's name: encrypted, unchecked.
  Relay relay;
  const Outcome o = RunWith(TlsKeys("127.0.0.2", "1", "true"));
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string wire = relay.Recorded();
  EXPECT_GT(wire.size(), 1000u);
  EXPECT_EQ(wire.find(Slapd::kPassword), std::string::npos);
  EXPECT_EQ(wire.find(Slapd::kBindDN), std::string::npos);
}

TEST_F(Tls, RefusedWithoutABindAndWithoutPlainLdap) {
  struct Case {
    const char* name;
    const char* served;  // "" for a directory without TLS
    std::string host;    // ldap_host
    std::string fatal;
  };
  const auto untrusted = [](const std::string& host) {
    return Refused(
        host, "its certificate is not signed by a trusted authority, or not issued for " + host);
  };
  const std::string name = kTlsHost;
  const std::string address = "127.0.0.1";
  const Case cases[] = {
      {"another authority", "stranger", name, untrusted(name)},
      {"another name", "misnamed", name, untrusted(name)},
      // The subject's CN counts only without a subjectAltName of the kind.
      {"subjectAltName DNS of another host, CN of this one", "san-other", name, untrusted(name)},
      {"subjectAltName IP of another address, CN of this one", "ip-other", address,
       untrusted(address)},
      // An address is taken from an IP subjectAltName only, never a CN.
      {"CN of this address, no subjectAltName", "cn-ip", address, untrusted(address)},
      {"extended key usage for clients only", "client-only", name, untrusted(name)},
      {"no TLS", "", name,
       Refused(name,
               "the server refused StartTLS with code 2 \"Protocol Error\": unsupported "
               "extended operation")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> plain = {"--debug", "stats"};
    const Slapd server({}, {}, *c.served != '\0' ? Serving(c.served) : plain);
    const Outcome o = RunWith(TlsKeys(c.host));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal);
    EXPECT_FALSE(SawBind(server));
  }
}

// Names that RFC 6125 accepts for the host: its own name or a wildcard for
// it in the subjectAltName, an address in an IP subjectAltName, and the CN of
// a certificate without any subjectAltName. -h binds, over TLS, and ends.
TEST_F(Tls, AcceptsTheNamesOfTheHost) {
  struct Case {
    const char* served;
    const char* host;
  };
  for (const Case& c : {Case{"server", kTlsHost}, Case{"ip", "127.0.0.1"},
                        Case{"wildcard", kTlsHost}, Case{"cn-only", kTlsHost}}) {
    SCOPED_TRACE(c.served);
    const Slapd server({}, {}, Serving(c.served, true));
    const Outcome o = RunWith(TlsKeys(c.host), {"-h"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, Usage());
    EXPECT_TRUE(SawBind(server));
  }
}

// ssl_allow_untrusted_certs=true checks neither the chain nor the name nor
// the purpose, and still encrypts (the directory takes binds over TLS only).
TEST_F(Tls, UntrustedCertificatesAllowedStillEncrypt) {
  {
    const Slapd server(Fixture("hourly.ldif"), {}, Serving("stranger", true));
    const Outcome o = RunWith(TlsKeys(kTlsHost, "1", "true"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("{\"flux_zimbra\":", 0), 0u);
  }
  struct Case {
    const char* served;
    const char* host;
  };
  for (const Case& c : {Case{"misnamed", kTlsHost}, Case{"san-other", kTlsHost},
                        Case{"ip-other", "127.0.0.1"}, Case{"client-only", kTlsHost}}) {
    SCOPED_TRACE(c.served);
    const Slapd server({}, {}, Serving(c.served, true));
    const Outcome o = RunWith(TlsKeys(c.host, "1", "true"), {"-h"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, Usage());
  }
}

// Stand-ins that answer StartTLS with success and then speak no TLS, or
// start a handshake and never finish it: each ends the run within about one
// silence bound (shortened to 1 s here), waiting rather than spinning, and
// sends no bind.
TEST(TlsStandIn, NoTlsAfterAgreeingToStartIt) {
  const std::string host = "127.0.0.2";
  const std::string silent =
      "LDAP Result Code 85 \"LDAP timeout while waiting for a response from the server\": no "
      "answer from 127.0.0.2 port 389 within 1 seconds during the TLS handshake";
  struct Case {
    const char* mode;
    const char* event;  // what the stand-in reports once it has done its part
    std::string fatal;
    std::vector<std::string> options = {};
  };
  const Case cases[] = {
      {"starttls-plain", "plain",
       Refused(host, "the TLS handshake failed: an unexpected TLS packet was received.")},
      {"starttls-silent", "silent", silent},
      // One byte of a TLS record, then nothing.
      {"starttls-one-byte", "one byte", silent},
      // A record whose bytes come one every 250 ms: never a second of
      // silence, and never a whole handshake.
      {"starttls-trickle", "trickling", silent, {"--trickle-ms", "250"}},
  };
  // Without Zimbra's authority on the host: no failure of its own.
  std::filesystem::remove_all("/opt/zimbra/conf/ca");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeLdap server(c.mode, c.options);
    WriteConfig(TlsKeys(host));
    const Outcome o = RunTarvik({"-hourly"}, {std::string(limits::kLdapSilenceVariable) + "=1000"});
    std::printf("%-17s %5.2f s, %5.3f s of processor time, peak RSS %ld KiB\n", c.mode, o.seconds,
                o.cpu_seconds, o.max_rss_kib);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal) << o.err;
    // Within about one bound (generously, for a loaded machine), not at the
    // harness's bound of 300 s.
    EXPECT_LT(o.seconds, 10);
    // Waiting, not spinning.
    EXPECT_LT(o.cpu_seconds, 0.5);
    for (const auto& e : server.WaitFor(c.event)) EXPECT_NE(e.rfind("bind ", 0), 0u) << e;
  }
}

}  // namespace
}  // namespace tarvik::testing

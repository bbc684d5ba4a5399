// The connection: the URL, libldap's handle on the dialled socket with
// every option set, StartTLS when asked for, the bind, and the unbind.
#include <ldap.h>
#include <openldap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/limits.hpp"
#include "base/quote.hpp"
#include "base/sigpipe.hpp"
#include "ldap/dial.hpp"
#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"
#include "ldap/tls.hpp"
#include "ldap/wire.hpp"

namespace tarvik::ldap {

namespace {

constexpr int kPort = 389;

// Sets an environment variable (or removes it, for nullptr) for a scope, and
// then puts it back as it was, so that the commands run later inherit the
// environment as the probe was given it.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) prior_ = v;
    Set(value);
  }
  ~EnvScope() { Set(prior_ ? prior_->c_str() : nullptr); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> prior_;
};

// libldap reads ldap.conf, ~/.ldaprc, ./ldaprc and LDAP* variables the first
// time it is called in a process, unless LDAPNOINIT is set then: the probe's
// behaviour must not depend on the files or environment of the account that
// runs it.
constexpr const char* kNoInit = "LDAPNOINIT";
// GnuTLS looks for SSLKEYLOGFILE once, at the process's first TLS session,
// and would then write the secrets of every session to that file: anyone
// who can read it could decrypt the bind and its password. The probe's one
// session starts within Connect, so hiding the variable there is enough.
constexpr const char* kKeyLog = "SSLKEYLOGFILE";

struct UrlDeleter {
  void operator()(LDAPURLDesc* d) const { ldap_free_urldesc(d); }
};
using UrlPtr = std::unique_ptr<LDAPURLDesc, UrlDeleter>;

Failure UrlError(const std::string& url, int rc) {
  const char* why = "malformed URL";
  if (rc == LDAP_URL_ERR_BADSCHEME) why = "not an ldap:// URL";
  if (rc == LDAP_URL_ERR_BADHOST) why = "bad host or port";
  return CodeError(kNetworkError, "invalid URL " + Quote(url) + ": " + why);
}

// Every option the probe relies on, set explicitly: defaults are not
// trusted, as the library's own default protocol version is 2 and it
// follows referrals to other servers.
void SetOptions(LDAP* ld) {
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  int deref = LDAP_DEREF_NEVER;
  ldap_set_option(ld, LDAP_OPT_DEREF, &deref);
  int nolimit = 0;
  ldap_set_option(ld, LDAP_OPT_SIZELIMIT, &nolimit);
  ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &nolimit);
  timeval connect = TimevalOf(kConnectTimeout);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  // No limit on waiting for a response: a large directory takes its time.
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, nullptr);
  ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
}

Sockbuf* SockbufOf(LDAP* ld) {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS) return nullptr;
  return sb;
}

// A message that announces more than kMaxMessage fails as malformed before
// anything is allocated for it.
bool CapMessages(LDAP* ld) {
  ber_len_t max = kMaxMessage;
  Sockbuf* sb = SockbufOf(ld);
  return sb != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max) == 1;
}

Result<void> Bind(Link& c, std::string_view dn, std::string_view password) {
  const std::string name(dn);
  // A view of the caller's password: the only copy made here is the request
  // that libldap builds, wiped as it is sent.
  berval cred{password.size(), const_cast<char*>(password.data())};
  const Wire::Wiping wipe(c.Io());
  int msgid = -1;
  int rc = 0;
  int err = 0;
  {
    SigpipeBlock guard;
    errno = 0;
    rc =
        ldap_sasl_bind(c.Handle(), name.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, &msgid);
    err = errno;
  }
  if (rc != LDAP_SUCCESS) return SendError(c, rc, err);
  return Await(c, msgid, LDAP_RES_BIND, [](LDAPMessage*) {});
}

}  // namespace

Link::Link(LDAP* ld, int fd, std::string peer, std::chrono::milliseconds silence)
    : ld_(ld), peer_(std::move(peer)), silence_(silence), wire_(fd, silence) {
  if (Sockbuf* sb = SockbufOf(ld)) wire_.Attach(sb);
}

Link::~Link() {
  if (ld_ == nullptr) return;
  SigpipeBlock guard;
  ldap_unbind_ext(ld_, nullptr, nullptr);
}

Result<std::unique_ptr<Conn>> Connect(std::string_view server, std::string_view bind_dn,
                                      std::string_view bind_password, TlsSetting tls) {
  const std::string url = "ldap://" + std::string(server) + ":" + std::to_string(kPort);
  if (server.find('\0') != std::string_view::npos) {
    return Failure{UrlError(url, LDAP_URL_ERR_BADHOST)};
  }
  const EnvScope no_init(kNoInit, "1");
  const EnvScope no_key_log(kKeyLog, nullptr);
  LDAPURLDesc* parsed = nullptr;
  int rc = ldap_url_parse(url.c_str(), &parsed);
  UrlPtr desc(parsed);
  if (rc != LDAP_URL_SUCCESS) return Failure{UrlError(url, rc)};
  const std::string host = desc->lud_host != nullptr ? desc->lud_host : "";
  const int port = desc->lud_port != 0 ? desc->lud_port : kPort;

  TARVIK_ASSIGN_OR_RETURN(const int fd, Dial(host, port));
  // libldap would send an empty password as an unauthenticated bind, which
  // succeeds without proving anything; refuse it before anything is sent.
  if (bind_password.empty()) {
    close(fd);
    return Failure{CodeError(kEmptyPassword, "ldap: empty password not allowed by the client")};
  }
  LDAP* ld = nullptr;
  rc = ldap_init_fd(fd, LDAP_PROTO_TCP, url.c_str(), &ld);
  if (rc != LDAP_SUCCESS) {
    close(fd);
    return Failure{CodeError(kNetworkError, std::string("ldap: ") + ldap_err2string(rc))};
  }
  const std::string name = host.empty() ? "localhost" : host;
  auto link =
      std::make_unique<Link>(ld, fd, name + " port " + std::to_string(port),
                             limits::Shortened(limits::kLdapSilenceVariable, limits::kLdapSilence));
  SetOptions(ld);
  if (!CapMessages(ld)) {
    return Failure{CodeError(kNetworkError, "ldap: cannot limit the size of messages")};
  }
  if (tls.start_tls) TARVIK_RETURN_IF_ERROR(StartTls(*link, tls, name));
  TARVIK_RETURN_IF_ERROR(Bind(*link, bind_dn, bind_password));
  return std::unique_ptr<Conn>(std::move(link));
}

}  // namespace tarvik::ldap

// StartTLS before the bind: the authorities trusted, the extended
// operation, and the handshake, bounded as a whole.
#include "ldap/tls.hpp"

#include <ldap.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/ascii.hpp"
#include "base/paths.hpp"
#include "base/quote.hpp"
#include "base/sigpipe.hpp"
#include "ldap/diagnostic.hpp"
#include "ldap/internal.hpp"
#include "ldap/wire.hpp"

namespace tarvik::ldap {

namespace {

constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";
// Where Zimbra keeps the authorities its own services trust.
std::string ZimbraCaDir() {
  return std::string(kZimbraHome) + "/conf/ca";
}

Failure TlsFailure(const Link& l, std::string_view why) {
  return Failure{
      CodeError(kNetworkError, "cannot start TLS with " + l.Peer() + ": " + std::string(why))};
}

// The authorities trusted and how the certificate is checked, on this
// handle alone. GnuTLS builds load no system store by themselves, and a CA
// file that cannot be read fails the context, hence the check; the new
// context, made last, is what makes the handle's settings count.
Result<void> ConfigureTls(Link& l, const TlsSetting& tls) {
  LDAP* ld = l.Handle();
  std::error_code ignored;
  if (std::filesystem::exists(kSystemCaFile, ignored)) {
    ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, kSystemCaFile);
  }
  ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, ZimbraCaDir().c_str());
  int require = tls.verify_peer ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_ALLOW;
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
  int is_server = 0;
  if (int rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server); rc != LDAP_OPT_SUCCESS) {
    return TlsFailure(
        l, "cannot load the trusted authorities: " + ascii::LowerFirst(ldap_err2string(rc)));
  }
  return {};
}

// StartTLS refused with code and the server's diagnostic message, capped.
Failure Refused(const Link& l, int code, std::string_view diagnostic) {
  return TlsFailure(l, "the server refused StartTLS with code " + std::to_string(code) + " " +
                           Quote(ResultCodeName(code)) + ": " + std::string(diagnostic));
}

// The answer to StartTLS: success when the server agrees.
Result<void> StartTlsAnswer(Link& l, LDAPMessage* msg) {
  char* oid = nullptr;
  berval* data = nullptr;
  int rc = ldap_parse_extended_result(l.Handle(), msg, &oid, &data, 0);
  ldap_memfree(oid);
  ber_bvfree(data);
  if (rc != LDAP_SUCCESS) return Failure{CodeError(kNetworkError, "Invalid packet format")};
  int code = 0;
  char* diag = nullptr;
  rc = ldap_parse_result(l.Handle(), msg, &code, nullptr, &diag, nullptr, nullptr, 0);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  if (rc != LDAP_SUCCESS) return Failure{CodeError(kNetworkError, "Invalid packet format")};
  if (code == LDAP_SUCCESS) return {};
  return Refused(l, code, CapDiagnostic(diag != nullptr ? diag : ""));
}

// The handshake, bounded as a whole by one silence bound: the read layer
// ends any read at that deadline, and on a non-blocking socket with
// asynchronous connects on, libldap's own polls between reads keep within
// its network timeout, set to the same bound, instead of spinning on a
// silent peer.
Result<void> Handshake(Link& l, std::string_view host) {
  LDAP* ld = l.Handle();
  Wire& io = l.Io();
  int rc = LDAP_SERVER_DOWN;
  {
    const Wire::NonBlocking scope(io.Fd());
    const Wire::Deadline deadline(io, Wire::Clock::now() + l.Silence());
    timeval bound = TimevalOf(l.Silence());
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &bound);
    ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON);
    SigpipeBlock guard;
    rc = ldap_install_tls(ld);
    ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF);
  }
  if (rc == LDAP_SUCCESS) return {};
  l.MarkEnded();
  if (io.TimedOut()) return Silent(l, " during the TLS handshake");
  // LDAP_TIMEOUT is libldap's own poll giving up: at its network timeout,
  // which is the bound, or at once when the socket reports that the peer
  // hung up. The socket still says which.
  if (rc == LDAP_TIMEOUT && !io.HungUp()) return Silent(l, " during the TLS handshake");
  if (rc == LDAP_TIMEOUT || io.PeerClosed()) {
    return TlsFailure(l, "the TLS handshake failed: the server closed the connection");
  }
  char* diag = nullptr;
  ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  const std::string why =
      CapDiagnostic(diag != nullptr && *diag != '\0' ? diag : ldap_err2string(rc));
  // A chain or a name that does not verify reads alike, so one text covers
  // them. Anything else went wrong in the handshake itself.
  if (RejectedCertificate(rc, why)) return TlsFailure(l, UntrustedCertificate(host));
  return TlsFailure(l, "the TLS handshake failed: " + ascii::LowerFirst(why));
}

}  // namespace

Result<void> StartTls(Link& l, const TlsSetting& tls, std::string_view host) {
  TARVIK_RETURN_IF_ERROR(ConfigureTls(l, tls));
  int msgid = -1;
  int rc = 0;
  int err = 0;
  {
    SigpipeBlock guard;
    errno = 0;
    rc = ldap_start_tls(l.Handle(), nullptr, nullptr, &msgid);
    err = errno;
  }
  if (rc != LDAP_SUCCESS) return SendError(l, rc, err);
  Result<void> answer = Await(
      l, msgid, LDAP_RES_EXTENDED, [](LDAPMessage*) {},
      [&](LDAPMessage* m) { return StartTlsAnswer(l, m); });
  if (!answer.Ok()) {
    // A refusal whose diagnostic message was too long to be read whole.
    if (const std::optional<CutResult>& cut = l.Io().Cut()) {
      return Refused(l, cut->code, cut->diagnostic);
    }
    return answer;
  }
  TARVIK_RETURN_IF_ERROR(Handshake(l, host));
  if (tls.verify_peer && !IssuedForServer(l.Handle(), host)) {
    l.MarkEnded();
    return TlsFailure(l, UntrustedCertificate(host));
  }
  return {};
}

}  // namespace tarvik::ldap

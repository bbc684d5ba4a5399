// The connection: dial, StartTLS, bind, the bounded wait for responses, and
// close.
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ldap.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openldap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/fatal.hpp"
#include "base/limits.hpp"
#include "base/oserr.hpp"
#include "base/paths.hpp"
#include "base/quote.hpp"
#include "base/sigpipe.hpp"
#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::ldap {

namespace {

constexpr int kPort = 389;
constexpr std::chrono::seconds kConnectTimeout{60};

timeval TimevalOf(std::chrono::milliseconds d) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(d);
  return {static_cast<time_t>(whole.count()),
          static_cast<suseconds_t>(std::chrono::microseconds(d - whole).count())};
}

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

std::string UrlError(const std::string& url, int rc) {
  const char* why = "malformed URL";
  if (rc == LDAP_URL_ERR_BADSCHEME) why = "not an ldap:// URL";
  if (rc == LDAP_URL_ERR_BADHOST) why = "bad host or port";
  return CodeError(kNetworkError, "invalid URL " + Quote(url) + ": " + why);
}

// Connects one address before the deadline; returns the socket or -1 with
// errno set.
int ConnectAddress(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return -1;
  int rc = connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        break;
      }
      rc = poll(&p, 1, static_cast<int>(left.count()));
      if (rc > 0) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        rc = soerr == 0 ? 0 : -1;
        errno = soerr;
        break;
      }
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      if (errno != EINTR) break;
    }
  }
  if (rc != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // libldap expects a blocking socket, as it leaves its own.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The TCP connection's socket, made here rather than by libldap so that a
// failure can say which host, which address and why.
Result<int> Dial(const std::string& host, int port) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  const std::string name = host.empty() ? "localhost" : host;
  const std::string where = "cannot connect to " + name + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : ascii::LowerFirst(gai_strerror(rc));
    return Failure{CodeError(kNetworkError, where + ": cannot resolve the name: " + why)};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
  std::string last;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = ConnectAddress(*ai, deadline);
    if (fd >= 0) return fd;
    int err = errno;
    char addr[NI_MAXHOST] = "?";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, addr, sizeof addr, nullptr, 0, NI_NUMERICHOST);
    std::string why = err == ETIMEDOUT ? "no answer within " +
                                             std::to_string(kConnectTimeout.count()) + " seconds"
                                       : ErrnoText(err);
    last = where;
    if (name != addr) last.append(" (").append(addr).append(")");
    last.append(": ").append(why);
    if (err == ETIMEDOUT) break;  // the time is used up for every other address too
  }
  return Failure{CodeError(kNetworkError, last)};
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

// A write layer above everything libldap writes (TLS included) that, while
// armed, wipes each byte of a request once it has been sent: libldap keeps
// the bind request, password and all, until its answer and frees it without
// clearing it.
constexpr int kOptWipeSent = LBER_SB_OPT_OPT_MAX + 102;

int WipeSetup(Sockbuf_IO_Desc* sbiod, void*) {
  sbiod->sbiod_pvt = new bool(false);
  return 0;
}
int WipeRemove(Sockbuf_IO_Desc* sbiod) {
  delete static_cast<bool*>(sbiod->sbiod_pvt);
  sbiod->sbiod_pvt = nullptr;
  return 0;
}
int WipeCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  if (opt != kOptWipeSent) return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
  *static_cast<bool*>(sbiod->sbiod_pvt) = arg != nullptr;
  return 1;
}
ber_slen_t WipeRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  return LBER_SBIOD_READ_NEXT(sbiod, buf, len);
}
ber_slen_t WipeWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  ber_slen_t n = LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
  if (n > 0 && *static_cast<bool*>(sbiod->sbiod_pvt)) {
    explicit_bzero(buf, static_cast<std::size_t>(n));
  }
  return n;
}
Sockbuf_IO wipe_io = {WipeSetup, WipeRemove, WipeCtrl, WipeRead, WipeWrite, nullptr};

Sockbuf* SockbufOf(LDAP* ld) {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS) return nullptr;
  return sb;
}

// Armed for the bind alone, until its answer (a write cut short goes on
// while the answer is awaited).
class WipeSent {
 public:
  explicit WipeSent(LDAP* ld) : sb_(SockbufOf(ld)) {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptWipeSent, sb_);
  }
  ~WipeSent() {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptWipeSent, nullptr);
  }
  WipeSent(const WipeSent&) = delete;
  WipeSent& operator=(const WipeSent&) = delete;

 private:
  Sockbuf* sb_;
};

// A read layer under everything libldap reads (TLS included) that notes
// whether the peer has closed the stream, counts the bytes that arrive, and
// bounds every read that would wait. libldap reports that close and a whole
// BER element that is not an LDAP message alike, as LDAP_SERVER_DOWN with
// errno 0; this tells them apart. The count is what tells silence from a slow
// answer.
//
// libldap makes the socket blocking as soon as the TLS handshake's first
// bytes are readable, and GnuTLS then reads with no limit of its own. So,
// unless the reader has made the socket non-blocking and waits itself (as
// NextResponse does), a read first waits for a byte for at most the silence
// bound, or until the deadline when one is set (the handshake's), and fails
// with ETIMEDOUT after that.
constexpr int kOptPeerClosed = LBER_SB_OPT_OPT_MAX + 100;
constexpr int kOptBytesRead = LBER_SB_OPT_OPT_MAX + 101;
constexpr int kOptOwnWait = LBER_SB_OPT_OPT_MAX + 103;       // arg: non-null while the reader waits
constexpr int kOptReadDeadline = LBER_SB_OPT_OPT_MAX + 104;  // arg: a time_point, or null
constexpr int kOptTimedOut = LBER_SB_OPT_OPT_MAX + 105;

using Clock = std::chrono::steady_clock;

struct Watch {
  int fd = -1;
  std::chrono::milliseconds silence{0};
  std::optional<Clock::time_point> deadline;
  bool own_wait = false;
  bool timed_out = false;
  bool closed = false;
  std::uint64_t bytes = 0;
};

int WatchSetup(Sockbuf_IO_Desc* sbiod, void* arg) {
  sbiod->sbiod_pvt = new Watch(*static_cast<const Watch*>(arg));
  return 0;
}
int WatchRemove(Sockbuf_IO_Desc* sbiod) {
  delete static_cast<Watch*>(sbiod->sbiod_pvt);
  sbiod->sbiod_pvt = nullptr;
  return 0;
}
int WatchCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  Watch& w = *static_cast<Watch*>(sbiod->sbiod_pvt);
  switch (opt) {
    case kOptPeerClosed:
      *static_cast<bool*>(arg) = w.closed;
      return 1;
    case kOptBytesRead:
      *static_cast<std::uint64_t*>(arg) = w.bytes;
      return 1;
    case kOptOwnWait:
      w.own_wait = arg != nullptr;
      return 1;
    case kOptReadDeadline:
      w.deadline.reset();
      if (arg != nullptr) w.deadline = *static_cast<const Clock::time_point*>(arg);
      return 1;
    case kOptTimedOut:
      *static_cast<bool*>(arg) = w.timed_out;
      return 1;
    default:
      return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
  }
}
// Whether a byte (or the peer's close) arrived within the bound.
bool AwaitByte(const Watch& w) {
  for (;;) {
    auto end = Clock::now() + w.silence;
    if (w.deadline && *w.deadline < end) end = *w.deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{w.fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc != 0 && !(rc < 0 && errno == EINTR)) return true;  // the read says what happened
    if (rc == 0) return false;
  }
}
ber_slen_t WatchRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  auto& w = *static_cast<Watch*>(sbiod->sbiod_pvt);
  if (!w.own_wait && !AwaitByte(w)) {
    w.timed_out = true;
    errno = ETIMEDOUT;
    return -1;
  }
  ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buf, len);
  if (n == 0) w.closed = true;
  if (n > 0) w.bytes += static_cast<std::uint64_t>(n);
  return n;
}
ber_slen_t WatchWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
}
Sockbuf_IO watch_io = {WatchSetup, WatchRemove, WatchCtrl, WatchRead, WatchWrite, nullptr};

void AddLayers(LDAP* ld, std::chrono::milliseconds silence) {
  if (Sockbuf* sb = SockbufOf(ld)) {
    Watch first;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &first.fd);
    first.silence = silence;
    ber_sockbuf_add_io(sb, &watch_io, LBER_SBIOD_LEVEL_TRANSPORT, &first);
    ber_sockbuf_add_io(sb, &wipe_io, LBER_SBIOD_LEVEL_APPLICATION, nullptr);
  }
}

bool PeerClosed(LDAP* ld) {
  bool closed = false;
  if (Sockbuf* sb = SockbufOf(ld)) ber_sockbuf_ctrl(sb, kOptPeerClosed, &closed);
  return closed;
}

std::uint64_t BytesRead(LDAP* ld) {
  std::uint64_t bytes = 0;
  if (Sockbuf* sb = SockbufOf(ld)) ber_sockbuf_ctrl(sb, kOptBytesRead, &bytes);
  return bytes;
}

bool ReadTimedOut(LDAP* ld) {
  bool timed_out = false;
  if (Sockbuf* sb = SockbufOf(ld)) ber_sockbuf_ctrl(sb, kOptTimedOut, &timed_out);
  return timed_out;
}

// For the scope, reads of ld are bounded by deadline as well as by the
// silence bound.
class ReadDeadline {
 public:
  ReadDeadline(LDAP* ld, Clock::time_point deadline) : sb_(SockbufOf(ld)) {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptReadDeadline, &deadline);
  }
  ~ReadDeadline() {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptReadDeadline, nullptr);
  }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

 private:
  Sockbuf* sb_;
};

// A message that announces more than kMaxMessage fails as malformed before
// anything is allocated for it.
bool CapMessages(LDAP* ld) {
  ber_len_t max = kMaxMessage;
  Sockbuf* sb = SockbufOf(ld);
  return sb != nullptr && ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max) == 1;
}

// "120" for a bound of whole seconds, else "1.5" or "0.25".
std::string Seconds(std::chrono::milliseconds bound) {
  std::string text = std::to_string(bound.count() / 1000);
  if (const auto ms = bound.count() % 1000; ms != 0) {
    std::string frac = std::to_string(1000 + ms).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text;
}

Failure Silent(Conn& c, std::string_view during = {}) {
  c.MarkEnded();
  return Failure{CodeError(kTimeout, "no answer from " + c.Peer() + " within " +
                                         Seconds(c.Silence()) + " seconds" + std::string(during))};
}

// The socket made non-blocking for the scope: libldap then only takes what
// has arrived.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

// Non-blocking, and the waiting left to the caller's own poll: the read
// layer does not wait for the scope.
class OwnWait {
 public:
  OwnWait(LDAP* ld, int fd) : sb_(SockbufOf(ld)), non_blocking_(fd) {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptOwnWait, sb_);
  }
  ~OwnWait() {
    if (sb_ != nullptr) ber_sockbuf_ctrl(sb_, kOptOwnWait, nullptr);
  }
  OwnWait(const OwnWait&) = delete;
  OwnWait& operator=(const OwnWait&) = delete;

 private:
  Sockbuf* sb_;
  NonBlocking non_blocking_;
};

int DescriptorOf(LDAP* ld) {
  int fd = -1;
  if (ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS) return -1;
  return fd;
}

// After ldap_result fails: libldap reports a lost connection as
// LDAP_SERVER_DOWN whatever the cause, and errno tells most causes apart
// (liblber's ERANGE or EINVAL for bytes that are not an LDAP message, 0 for
// the peer's orderly close or for a BER element of another kind). A message
// whose envelope lacks its number or its operation is LDAP_DECODING_ERROR.
Failure Lost(Conn& c, int err) {
  int code = LDAP_OTHER;
  ldap_get_option(c.Handle(), LDAP_OPT_RESULT_CODE, &code);
  c.MarkEnded();
  if (code == LDAP_DECODING_ERROR)
    return Failure{CodeError(kNetworkError, "Invalid packet format")};
  if (code != LDAP_SERVER_DOWN) {
    return Failure{CodeError(kNetworkError, "ldap: response channel closed")};
  }
  std::string why = "malformed BER data";
  if (err == 0 && PeerClosed(c.Handle())) {
    why = "EOF";
  } else if (err != 0 && err != ERANGE && err != EINVAL) {
    why = ErrnoText(err);
  }
  return Failure{"unable to read LDAP response packet: " + why};
}

Result<void> Bind(Conn& c, std::string_view dn, std::string_view password) {
  const std::string name(dn);
  // A view of the caller's password: the only copy made here is the request
  // that libldap builds, wiped as it is sent.
  berval cred{password.size(), const_cast<char*>(password.data())};
  WipeSent wipe(c.Handle());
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

constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";
// Where Zimbra keeps the authorities its own services trust.
std::string ZimbraCaDir() {
  return std::string(kZimbraHome) + "/conf/ca";
}

// A certificate that does not chain to a trusted authority, or is not
// issued for host as a server: libldap reports several of these alike, so
// one text covers all.
std::string UntrustedCertificate(std::string_view host) {
  return "its certificate is not signed by a trusted authority, or not issued for " +
         std::string(host);
}

Failure TlsFailure(const Conn& c, std::string_view why) {
  return Failure{
      CodeError(kNetworkError, "cannot start TLS with " + c.Peer() + ": " + std::string(why))};
}

// The authorities trusted and how the certificate is checked, on this
// handle alone. GnuTLS builds load no system store by themselves, and a CA
// file that cannot be read fails the context, hence the check; the new
// context, made last, is what makes the handle's settings count.
Result<void> ConfigureTls(Conn& c, const TlsSetting& tls) {
  LDAP* ld = c.Handle();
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
        c, "cannot load the trusted authorities: " + ascii::LowerFirst(ldap_err2string(rc)));
  }
  return {};
}

// The answer to StartTLS: success when the server agrees.
Result<void> StartTlsAnswer(Conn& c, LDAPMessage* msg) {
  char* oid = nullptr;
  berval* data = nullptr;
  int rc = ldap_parse_extended_result(c.Handle(), msg, &oid, &data, 0);
  ldap_memfree(oid);
  ber_bvfree(data);
  if (rc != LDAP_SUCCESS) return Failure{CodeError(kNetworkError, "Invalid packet format")};
  int code = 0;
  char* diag = nullptr;
  rc = ldap_parse_result(c.Handle(), msg, &code, nullptr, &diag, nullptr, nullptr, 0);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  if (rc != LDAP_SUCCESS) return Failure{CodeError(kNetworkError, "Invalid packet format")};
  if (code == LDAP_SUCCESS) return {};
  return TlsFailure(c, "the server refused StartTLS with code " + std::to_string(code) + " " +
                           Quote(ResultCodeName(code)) + ": " + (diag != nullptr ? diag : ""));
}

// The handshake, bounded as a whole by one silence bound: the read layer
// ends any read at that deadline, and on a non-blocking socket with
// asynchronous connects on, libldap's own polls between reads keep within
// its network timeout, set to the same bound, instead of spinning on a
// silent peer.
Result<void> Handshake(Conn& c, std::string_view host) {
  LDAP* ld = c.Handle();
  const int fd = DescriptorOf(ld);
  int rc = LDAP_SERVER_DOWN;
  const Clock::time_point started = Clock::now();
  {
    NonBlocking scope(fd);
    ReadDeadline deadline(ld, started + c.Silence());
    timeval bound = TimevalOf(c.Silence());
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &bound);
    ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON);
    SigpipeBlock guard;
    rc = ldap_install_tls(ld);
    ldap_set_option(ld, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF);
  }
  if (rc == LDAP_SUCCESS) return {};
  c.MarkEnded();
  if (ReadTimedOut(ld)) return Silent(c, " during the TLS handshake");
  // libldap gives LDAP_TIMEOUT also when its poll sees the peer hang up, and
  // its poll, in whole milliseconds, may end just short of the bound: one
  // that took nine tenths of it or more ran into it.
  constexpr int kTenthsOfTheBound = 9;
  if (rc == LDAP_TIMEOUT && (Clock::now() - started) * 10 >= c.Silence() * kTenthsOfTheBound) {
    return Silent(c, " during the TLS handshake");
  }
  if (rc == LDAP_TIMEOUT || PeerClosed(ld)) {
    return TlsFailure(c, "the TLS handshake failed: the server closed the connection");
  }
  char* diag = nullptr;
  ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  const std::string why = diag != nullptr && *diag != '\0' ? diag : ldap_err2string(rc);
  // libldap ends a handshake whose chain or name does not verify with its
  // own -1 rather than a GnuTLS code, which reads "(unknown error code)";
  // other libldap builds name the certificate. Both cases read alike, so one
  // text covers them. Anything else went wrong in the handshake itself.
  if (rc == LDAP_CONNECT_ERROR &&
      (why == "(unknown error code)" || why.find("certificate") != std::string::npos)) {
    return TlsFailure(c, UntrustedCertificate(host));
  }
  return TlsFailure(c, "the TLS handshake failed: " + ascii::LowerFirst(why));
}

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

// The checks that libldap leaves out, made by GnuTLS on the certificate
// that libldap has already verified up to a trusted authority: that it
// names host as RFC 6125 says (a name in a subjectAltName dNSName, an
// address in an iPAddress one, the subject's CN only for a name and only
// when there is no dNSName at all; libldap would also take the CN of a
// certificate whose subjectAltName names other hosts), and that an extended
// key usage, when it has one, allows TLS server authentication.
bool IssuedForServer(LDAP* ld, std::string_view host) {
  const CertPtr crt = PeerCertificate(ld);
  const std::string name(host);
  return crt != nullptr && gnutls_x509_crt_check_hostname2(crt.get(), name.c_str(), 0) != 0 &&
         gnutls_x509_crt_check_key_purpose(crt.get(), GNUTLS_KP_TLS_WWW_SERVER, 0) != 0;
}

Result<void> StartTls(Conn& c, const TlsSetting& tls, std::string_view host) {
  TARVIK_RETURN_IF_ERROR(ConfigureTls(c, tls));
  int msgid = -1;
  int rc = 0;
  int err = 0;
  {
    SigpipeBlock guard;
    errno = 0;
    rc = ldap_start_tls(c.Handle(), nullptr, nullptr, &msgid);
    err = errno;
  }
  if (rc != LDAP_SUCCESS) return SendError(c, rc, err);
  TARVIK_RETURN_IF_ERROR(Await(
      c, msgid, LDAP_RES_EXTENDED, [](LDAPMessage*) {},
      [&](LDAPMessage* m) { return StartTlsAnswer(c, m); }));
  TARVIK_RETURN_IF_ERROR(Handshake(c, host));
  if (tls.verify_peer && !IssuedForServer(c.Handle(), host)) {
    c.MarkEnded();
    return TlsFailure(c, UntrustedCertificate(host));
  }
  return {};
}

}  // namespace

Result<void> Final(Conn& c, LDAPMessage* msg, FinalResponse* final) {
  int code = 0;
  char* diag = nullptr;
  int rc = ldap_parse_result(c.Handle(), msg, &code, nullptr, &diag, nullptr, nullptr, 0);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  if (rc != LDAP_SUCCESS) return Failure{CodeError(kNetworkError, "Invalid packet format")};
  // The result itself is whole, so a second parse that also decodes the
  // controls fails only on them.
  LDAPControl** raw_controls = nullptr;
  rc = ldap_parse_result(c.Handle(), msg, nullptr, nullptr, nullptr, nullptr, &raw_controls, 0);
  Controls controls(raw_controls);
  if (rc != LDAP_SUCCESS) {
    std::string why = ldap_err2string(rc);
    return Failure{"failed to decode child control: " + ascii::LowerFirst(why)};
  }
  if (code != LDAP_SUCCESS) return Failure{CodeError(code, diag != nullptr ? diag : "")};
  if (final != nullptr) *final = {std::move(controls), diag != nullptr ? diag : ""};
  return {};
}

Conn::~Conn() {
  if (ld_ == nullptr) return;
  SigpipeBlock guard;
  ldap_unbind_ext(ld_, nullptr, nullptr);
}

Result<void> CheckOpen(Conn& l) {
  static const Failure kClosed{CodeError(kNetworkError, "ldap: connection closed")};
  if (l.Ended()) return kClosed;
  int fd = -1;
  if (ldap_get_option(l.Handle(), LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) {
    l.MarkEnded();
    return kClosed;
  }
  // Readable with nothing to read means the peer has closed. Bytes waiting
  // (an unsolicited notice, say) are left for the response loop.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return {};
  char byte = 0;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return {};
  l.MarkEnded();
  return kClosed;
}

Failure SendError(Conn& l, int rc, int err) {
  if (rc == LDAP_SERVER_DOWN) {
    l.MarkEnded();
    return Failure{"unable to send request: " + (err != 0 ? ErrnoText(err) : "connection lost")};
  }
  if (rc == LDAP_FILTER_ERROR) {
    return Failure{CodeError(kFilterCompileError, "ldap: malformed filter")};
  }
  return Failure{CodeError(kNetworkError, std::string("ldap: ") + ldap_err2string(rc))};
}

Result<MessagePtr> NextResponse(Conn& l) {
  LDAP* ld = l.Handle();
  const int fd = DescriptorOf(ld);
  if (fd < 0) return Lost(l, 0);
  OwnWait scope(ld, fd);
  std::uint64_t seen = BytesRead(ld);
  auto quiet_since = std::chrono::steady_clock::now();
  for (;;) {
    // A zero timeout: libldap takes what is buffered or readable now and
    // never waits itself (its own timeout would bound the whole answer).
    timeval now{0, 0};
    LDAPMessage* raw = nullptr;
    errno = 0;
    int tag = ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, &now, &raw);
    int err = errno;
    MessagePtr msg(raw);
    if (tag > 0 && raw != nullptr) return msg;
    if (tag != 0 || raw != nullptr) return Lost(l, err);
    const auto t = std::chrono::steady_clock::now();
    if (std::uint64_t bytes = BytesRead(ld); bytes != seen) {
      seen = bytes;
      quiet_since = t;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(l.Silence() - (t - quiet_since));
    if (left.count() <= 0) return Silent(l);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      l.MarkEnded();
      return Failure{"unable to read LDAP response packet: " + ErrnoText(errno)};
    }
  }
}

Result<void> Await(Conn& l, int msgid, int final_tag, const MessageHandler& on_message,
                   const FinalHandler& on_final) {
  for (;;) {
    TARVIK_ASSIGN_OR_RETURN(const MessagePtr msg, NextResponse(l));
    LDAPMessage* raw = msg.get();
    const int tag = ldap_msgtype(raw);
    int id = ldap_msgid(raw);
    if (id != msgid) {
      // Each such message costs a line here and a few bytes that libldap
      // never frees, and a server sends at most one before it closes the
      // connection (RFC 4511): a flood of them is ended, not logged.
      if (l.NoteUnsolicited() > kMaxUnsolicited) {
        l.MarkEnded();
        return Failure{CodeError(kNetworkError, "more than " + std::to_string(kMaxUnsolicited) +
                                                    " unsolicited messages from " + l.Peer())};
      }
      LogLine("Received unexpected message " + std::to_string(id) + ", " +
              (l.Ended() ? "true" : "false"));
      continue;
    }
    if (tag == final_tag) return on_final ? on_final(raw) : Final(l, raw);
    // libldap ends a request at any response of its number other than an
    // entry, a reference or an intermediate response, and would drop the
    // real final response as answering nothing: waiting on would never end.
    if (tag != LDAP_RES_SEARCH_ENTRY && tag != LDAP_RES_SEARCH_REFERENCE &&
        tag != LDAP_RES_INTERMEDIATE) {
      return Failure{CodeError(kNetworkError, "Invalid packet format")};
    }
    on_message(raw);
  }
}

Result<std::unique_ptr<Conn>> Connect(std::string_view server, std::string_view bind_dn,
                                      std::string_view bind_password, TlsSetting tls) {
  const std::string url = "ldap://" + std::string(server) + ":" + std::to_string(kPort);
  if (server.find('\0') != std::string_view::npos)
    return Failure{UrlError(url, LDAP_URL_ERR_BADHOST)};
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
  auto conn =
      std::make_unique<Conn>(ld, name + " port " + std::to_string(port),
                             limits::Shortened(limits::kLdapSilenceVariable, limits::kLdapSilence));
  SetOptions(ld);
  AddLayers(ld, conn->Silence());
  if (!CapMessages(ld)) {
    return Failure{CodeError(kNetworkError, "ldap: cannot limit the size of messages")};
  }
  if (tls.start_tls) {
    if (Result<void> started = StartTls(*conn, tls, name); !started.Ok()) {
      return std::move(started).Fault();
    }
  }
  if (Result<void> bound = Bind(*conn, bind_dn, bind_password); !bound.Ok()) {
    return std::move(bound).Fault();
  }
  return conn;
}

void Close(std::unique_ptr<Conn> l) {
  l.reset();
}

}  // namespace tarvik::ldap

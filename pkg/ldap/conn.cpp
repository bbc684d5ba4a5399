// The connection: dial, bind, waiting for responses, and close.
#include <fcntl.h>
#include <ldap.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openldap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/ascii/ascii.hpp"
#include "pkg/fatal/fatal.hpp"
#include "pkg/ldap/internal.hpp"
#include "pkg/ldap/ldap.hpp"
#include "pkg/oserr/oserr.hpp"
#include "pkg/quote/quote.hpp"

namespace tarvik::ldap {

namespace {

constexpr int kPort = 389;
constexpr std::chrono::seconds kConnectTimeout{60};

// libldap reads ldap.conf, ~/.ldaprc, ./ldaprc and LDAP* variables the first
// time it is called in a process, unless LDAPNOINIT is set then. The probe's
// behaviour must not depend on the files or environment of the account that
// runs it, yet the commands it runs later must inherit the environment as it
// was: so the variable is set only for the duration and then put back.
class NoInitScope {
 public:
  NoInitScope() {
    if (const char* v = std::getenv("LDAPNOINIT")) prior_ = v;
    setenv("LDAPNOINIT", "1", 1);
  }
  ~NoInitScope() {
    if (prior_) {
      setenv("LDAPNOINIT", prior_->c_str(), 1);
    } else {
      unsetenv("LDAPNOINIT");
    }
  }
  NoInitScope(const NoInitScope&) = delete;
  NoInitScope& operator=(const NoInitScope&) = delete;

 private:
  std::optional<std::string> prior_;
};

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

struct Dialed {
  int fd = -1;
  std::string err;
};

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

// The TCP connection, made here rather than by libldap so that a failure
// can say which host, which address and why.
Dialed Dial(const std::string& host, int port) {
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
    return {-1, CodeError(kNetworkError, where + ": cannot resolve the name: " + why)};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
  std::string last;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = ConnectAddress(*ai, deadline);
    if (fd >= 0) return {fd, ""};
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
  return {-1, CodeError(kNetworkError, last)};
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
  timeval connect{kConnectTimeout.count(), 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  // No limit on waiting for a response: a large directory takes its time.
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, nullptr);
  ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
}

std::string Bind(Conn& c, std::string_view dn, std::string_view password) {
  const std::string name(dn);
  berval cred{password.size(), const_cast<char*>(password.data())};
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

struct MessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// A read layer that only notes whether the peer has closed the stream.
// libldap reports that close and a whole BER element that is not an LDAP
// message alike, as LDAP_SERVER_DOWN with errno 0; this tells them apart.
constexpr int kOptPeerClosed = LBER_SB_OPT_OPT_MAX + 100;

int EofSetup(Sockbuf_IO_Desc* sbiod, void*) {
  sbiod->sbiod_pvt = new bool(false);
  return 0;
}
int EofRemove(Sockbuf_IO_Desc* sbiod) {
  delete static_cast<bool*>(sbiod->sbiod_pvt);
  sbiod->sbiod_pvt = nullptr;
  return 0;
}
int EofCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  if (opt != kOptPeerClosed) return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
  *static_cast<bool*>(arg) = *static_cast<bool*>(sbiod->sbiod_pvt);
  return 1;
}
ber_slen_t EofRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buf, len);
  if (n == 0) *static_cast<bool*>(sbiod->sbiod_pvt) = true;
  return n;
}
ber_slen_t EofWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
}
Sockbuf_IO eof_watch_io = {EofSetup, EofRemove, EofCtrl, EofRead, EofWrite, nullptr};

void WatchForEof(LDAP* ld) {
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_sockbuf_add_io(sb, &eof_watch_io, LBER_SBIOD_LEVEL_TRANSPORT, nullptr);
  }
}

bool PeerClosed(LDAP* ld) {
  Sockbuf* sb = nullptr;
  bool closed = false;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_sockbuf_ctrl(sb, kOptPeerClosed, &closed);
  }
  return closed;
}

// After ldap_result fails: libldap reports a lost connection as
// LDAP_SERVER_DOWN whatever the cause, and errno tells most causes apart
// (liblber's ERANGE or EINVAL for bytes that are not an LDAP message, 0 for
// the peer's orderly close or for a BER element of another kind). A message
// whose envelope lacks its number or its operation is LDAP_DECODING_ERROR.
std::string Lost(Conn& c, int err) {
  int code = LDAP_OTHER;
  ldap_get_option(c.Handle(), LDAP_OPT_RESULT_CODE, &code);
  c.MarkEnded();
  if (code == LDAP_DECODING_ERROR) return CodeError(kNetworkError, "Invalid packet format");
  if (code != LDAP_SERVER_DOWN) return CodeError(kNetworkError, "ldap: response channel closed");
  std::string why = "malformed BER data";
  if (err == 0 && PeerClosed(c.Handle())) {
    why = "EOF";
  } else if (err != 0 && err != ERANGE && err != EINVAL) {
    why = ErrnoText(err);
  }
  return "unable to read LDAP response packet: " + why;
}

std::string Final(Conn& c, LDAPMessage* msg, FinalResponse* final) {
  int code = 0;
  char* diag = nullptr;
  int rc = ldap_parse_result(c.Handle(), msg, &code, nullptr, &diag, nullptr, nullptr, 0);
  std::unique_ptr<char, decltype(&ldap_memfree)> hold(diag, ldap_memfree);
  if (rc != LDAP_SUCCESS) return CodeError(kNetworkError, "Invalid packet format");
  // The result itself is whole, so a second parse that also decodes the
  // controls fails only on them.
  LDAPControl** raw_controls = nullptr;
  rc = ldap_parse_result(c.Handle(), msg, nullptr, nullptr, nullptr, nullptr, &raw_controls, 0);
  Controls controls(raw_controls);
  if (rc != LDAP_SUCCESS) {
    std::string why = ldap_err2string(rc);
    return "failed to decode child control: " + ascii::LowerFirst(why);
  }
  if (code != LDAP_SUCCESS) return CodeError(code, diag != nullptr ? diag : "");
  if (final != nullptr) *final = {std::move(controls), diag != nullptr ? diag : ""};
  return "";
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
  sigset_t set;
  sigpending(&set);
  pending_before_ = sigismember(&set, SIGPIPE) == 1;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  sigset_t set;
  sigpending(&set);
  if (!pending_before_ && sigismember(&set, SIGPIPE) == 1) {
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec now{};
    while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Conn::~Conn() {
  if (ld_ == nullptr) return;
  SigpipeBlock guard;
  ldap_unbind_ext(ld_, nullptr, nullptr);
}

Conn::Conn(Conn&& other) noexcept : ld_(other.ld_), ended_(other.ended_) {
  other.ld_ = nullptr;
}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Conn old(std::move(*this));
    ld_ = other.ld_;
    ended_ = other.ended_;
    other.ld_ = nullptr;
  }
  return *this;
}

std::string CheckOpen(Conn& l) {
  static const std::string kClosed = CodeError(kNetworkError, "ldap: connection closed");
  if (l.Ended()) return kClosed;
  int fd = -1;
  if (ldap_get_option(l.Handle(), LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) {
    l.MarkEnded();
    return kClosed;
  }
  // Readable with nothing to read means the peer has closed. Bytes waiting
  // (an unsolicited notice, say) are left for the response loop.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return "";
  char byte = 0;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return "";
  l.MarkEnded();
  return kClosed;
}

std::string SendError(Conn& l, int rc, int err) {
  if (rc == LDAP_SERVER_DOWN) {
    l.MarkEnded();
    return "unable to send request: " + (err != 0 ? ErrnoText(err) : "connection lost");
  }
  if (rc == LDAP_FILTER_ERROR) return CodeError(kFilterCompileError, "ldap: malformed filter");
  return CodeError(kNetworkError, std::string("ldap: ") + ldap_err2string(rc));
}

std::string Await(Conn& l, int msgid, int final_tag, const MessageHandler& on_message,
                  FinalResponse* final) {
  for (;;) {
    LDAPMessage* raw = nullptr;
    errno = 0;
    int tag = ldap_result(l.Handle(), LDAP_RES_ANY, LDAP_MSG_ONE, nullptr, &raw);
    int err = errno;
    std::unique_ptr<LDAPMessage, MessageDeleter> msg(raw);
    if (tag <= 0 || raw == nullptr) return Lost(l, err);
    int id = ldap_msgid(raw);
    if (id != msgid) {
      LogLine("Received unexpected message " + std::to_string(id) + ", " +
              (l.Ended() ? "true" : "false"));
      continue;
    }
    if (tag == final_tag) return Final(l, raw, final);
    // libldap ends a request at any response of its number other than an
    // entry, a reference or an intermediate response, and would drop the
    // real final response as answering nothing: waiting on would never end.
    if (tag != LDAP_RES_SEARCH_ENTRY && tag != LDAP_RES_SEARCH_REFERENCE &&
        tag != LDAP_RES_INTERMEDIATE) {
      return CodeError(kNetworkError, "Invalid packet format");
    }
    on_message(raw);
  }
}

Result<std::unique_ptr<Conn>> Connect(std::string_view server, std::string_view bind_dn,
                                      std::string_view bind_password) {
  const std::string url = "ldap://" + std::string(server) + ":" + std::to_string(kPort);
  if (server.find('\0') != std::string_view::npos)
    return Failure{UrlError(url, LDAP_URL_ERR_BADHOST)};
  NoInitScope noinit;
  LDAPURLDesc* parsed = nullptr;
  int rc = ldap_url_parse(url.c_str(), &parsed);
  UrlPtr desc(parsed);
  if (rc != LDAP_URL_SUCCESS) return Failure{UrlError(url, rc)};
  const std::string host = desc->lud_host != nullptr ? desc->lud_host : "";
  const int port = desc->lud_port != 0 ? desc->lud_port : kPort;

  Dialed d = Dial(host, port);
  if (d.fd < 0) return Failure{d.err};
  // libldap would send an empty password as an unauthenticated bind, which
  // succeeds without proving anything; refuse it before anything is sent.
  if (bind_password.empty()) {
    close(d.fd);
    return Failure{CodeError(kEmptyPassword, "ldap: empty password not allowed by the client")};
  }
  LDAP* ld = nullptr;
  rc = ldap_init_fd(d.fd, LDAP_PROTO_TCP, url.c_str(), &ld);
  if (rc != LDAP_SUCCESS) {
    close(d.fd);
    return Failure{CodeError(kNetworkError, std::string("ldap: ") + ldap_err2string(rc))};
  }
  auto conn = std::make_unique<Conn>(ld);
  SetOptions(ld);
  WatchForEof(ld);
  std::string err = Bind(*conn, bind_dn, bind_password);
  if (!err.empty()) return Failure{err};
  return conn;
}

void Close(std::unique_ptr<Conn> l) {
  l.reset();
}

}  // namespace tarvik::ldap

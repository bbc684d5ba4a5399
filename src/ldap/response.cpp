// Requests and their responses: whether a request may be sent, the one
// bounded wait for a response, and what a final response means.
#include <ldap.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/oserr.hpp"
#include "ldap/diagnostic.hpp"
#include "ldap/internal.hpp"
#include "ldap/wire.hpp"

namespace tarvik::ldap {

namespace {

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
// A message that the read layer refused (walk.hpp) failed the read that
// brought it, and its refusal says why.
Failure Lost(Link& c, int err) {
  if (const std::string& why = c.Io().Refusal(); !why.empty()) {
    c.MarkEnded();
    if (const std::optional<CutResult>& cut = c.Io().Cut()) {
      return Failure{CodeError(cut->code, cut->diagnostic)};
    }
    return Failure{CodeError(kNetworkError, why + " from " + c.Peer())};
  }
  int code = LDAP_OTHER;
  ldap_get_option(c.Handle(), LDAP_OPT_RESULT_CODE, &code);
  c.MarkEnded();
  if (code == LDAP_DECODING_ERROR)
    return Failure{CodeError(kNetworkError, "Invalid packet format")};
  if (code != LDAP_SERVER_DOWN) {
    return Failure{CodeError(kNetworkError, "ldap: response channel closed")};
  }
  std::string why = "malformed BER data";
  if (err == 0 && c.Io().PeerClosed()) {
    why = "EOF";
  } else if (err != 0 && err != ERANGE && err != EINVAL) {
    why = ErrnoText(err);
  }
  return Failure{"unable to read LDAP response packet: " + why};
}

}  // namespace

Failure Silent(Link& l, std::string_view during) {
  l.MarkEnded();
  return Failure{CodeError(kTimeout, "no answer from " + l.Peer() + " within " +
                                         Seconds(l.Silence()) + " seconds" + std::string(during))};
}

Result<void> Final(Link& c, LDAPMessage* msg, FinalResponse* final) {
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
  std::string diagnostic = CapDiagnostic(diag != nullptr ? diag : "");
  if (code != LDAP_SUCCESS) return Failure{CodeError(code, diagnostic)};
  if (final != nullptr) *final = {std::move(controls), std::move(diagnostic)};
  return {};
}

Result<void> CheckOpen(Link& l) {
  static const Failure kClosed{CodeError(kNetworkError, "ldap: connection closed")};
  if (l.Ended()) return kClosed;
  const int fd = DescriptorOf(l.Handle());
  if (fd < 0) {
    l.MarkEnded();
    return kClosed;
  }
  // Readable with nothing to read means the peer has closed. Bytes waiting
  // (an unsolicited notice, say), on the socket or read ahead, are left for
  // the response loop.
  if (l.Io().Buffered()) return {};
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return {};
  char byte = 0;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return {};
  l.MarkEnded();
  return kClosed;
}

Failure SendError(Link& l, int rc, int err) {
  if (rc == LDAP_SERVER_DOWN) {
    l.MarkEnded();
    return Failure{"unable to send request: " + (err != 0 ? ErrnoText(err) : "connection lost")};
  }
  if (rc == LDAP_FILTER_ERROR) {
    return Failure{CodeError(kFilterCompileError, "ldap: malformed filter")};
  }
  return Failure{CodeError(kNetworkError, std::string("ldap: ") + ldap_err2string(rc))};
}

Result<MessagePtr> NextResponse(Link& l, int fd) {
  LDAP* ld = l.Handle();
  const Wire& io = l.Io();
  std::uint64_t seen = io.BytesRead();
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
    if (std::uint64_t bytes = io.BytesRead(); bytes != seen) {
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

Result<void> Await(Link& l, int msgid, int final_tag, const MessageHandler& on_message,
                   const FinalHandler& on_final) {
  l.Io().AwaitAnswerTo(msgid);
  const int fd = DescriptorOf(l.Handle());
  if (fd < 0) return Lost(l, 0);
  const Wire::OwnWait scope(l.Io());
  for (;;) {
    TARVIK_ASSIGN_OR_RETURN(const MessagePtr msg, NextResponse(l, fd));
    LDAPMessage* raw = msg.get();
    const int tag = ldap_msgtype(raw);
    int id = ldap_msgid(raw);
    if (id != msgid) {
      LogUnsolicited(l, id);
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

}  // namespace tarvik::ldap

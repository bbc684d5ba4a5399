// Pieces shared by the files of the directory client, and by its tests; not
// for callers of the package.
#pragma once

#include <ldap.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ldap/ldap.hpp"
#include "ldap/wire.hpp"

namespace tarvik::ldap {

// What a connection holds behind Conn (conn.cpp): libldap's handle, the
// layer that every byte passes, and what failures name.
class Link final : public Conn {
 public:
  // ld is bound to the socket fd. peer names the server in failures ("HOST
  // port 389"); silence is how long a request may wait without a byte of
  // its answer.
  Link(LDAP* ld, int fd, std::string peer, std::chrono::milliseconds silence);
  // Sends an unbind request and closes the connection; reports nothing.
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  LDAP* Handle() const { return ld_; }
  Wire& Io() { return wire_; }
  // True once the connection is known to be lost; nothing more is sent.
  bool Ended() const { return ended_; }
  void MarkEnded() { ended_ = true; }
  const std::string& Peer() const { return peer_; }
  std::chrono::milliseconds Silence() const { return silence_; }

 private:
  LDAP* ld_;
  std::string peer_;
  std::chrono::milliseconds silence_;
  Wire wire_;  // outlives ld_, whose socket buffer points to it
  bool ended_ = false;
};

// Every Conn is a Link: Connect makes no other.
inline Link& LinkOf(Conn& c) {
  return static_cast<Link&>(c);
}

// The codes for failures that the client finds itself.
constexpr int kNetworkError = 200;
constexpr int kFilterCompileError = 201;
constexpr int kEmptyPassword = 206;
// A request that waited past the silence bound (libldap's own LDAP_TIMEOUT is
// a client-side code of -5).
constexpr int kTimeout = 85;

// A duration as libldap's options take it.
inline timeval TimevalOf(std::chrono::milliseconds d) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(d);
  return {static_cast<time_t>(whole.count()),
          static_cast<suseconds_t>(std::chrono::microseconds(d - whole).count())};
}

// `LDAP Result Code <code> "<name>": <description>`, of kind kLdap with
// that code (resultcode.cpp).
Failure CodeError(int code, std::string_view description);

// --- Requests and their responses (response.cpp) ---

// Ok when a request may be sent on l, else the failure for it. Notices a
// connection that the server dropped while it was idle, which libldap would
// only learn by writing to it (and then reconnect unbound).
Result<void> CheckOpen(Link& l);

// The failure for a request that libldap did not send: its return code and
// errno as the call left it.
Failure SendError(Link& l, int rc, int err);

// The failure for a wait that no byte ended within the silence bound, with
// during said after it; marks l ended.
Failure Silent(Link& l, std::string_view during = {});

// Handles a response to the awaited request other than its final one. It is
// freed when the handler returns.
using MessageHandler = std::function<void(LDAPMessage*)>;
// Makes the outcome of a request from its final response.
using FinalHandler = std::function<Result<void>(LDAPMessage*)>;

struct ControlsDeleter {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using Controls = std::unique_ptr<LDAPControl*, ControlsDeleter>;

// What a successful final response carried besides its code.
struct FinalResponse {
  Controls controls;       // decoded; null when it had none
  std::string diagnostic;  // the server's diagnostic message, capped (diagnostic.hpp)
};

// The outcome that a final response gives: its result code, and response
// controls that must decode. On success, final (if given) receives the
// response's controls and diagnostic message.
Result<void> Final(Link& l, LDAPMessage* msg, FinalResponse* final = nullptr);

struct MessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageDeleter>;

// The one wait for a response on l, whose socket is fd, within a
// Wire::OwnWait scope: the next whole response of any number, or the
// failure. It fails with code 85 when no byte has arrived for l.Silence(); a
// server that keeps sending is waited for however long its answer takes. A
// failure marks the connection ended.
Result<MessagePtr> NextResponse(Link& l, int fd);

// Waits for the final response (final_tag) to request msgid, handing every
// entry, reference and intermediate response to it on to on_message in
// arrival order; a response of any other kind fails the request. Responses
// that bear another message number go to LogUnsolicited. The final
// response goes to on_final, by default: success when its result code is 0,
// else the failure. A lost connection is marked ended.
Result<void> Await(Link& l, int msgid, int final_tag, const MessageHandler& on_message,
                   const FinalHandler& on_final = {});

// --- Messages that answer no request (unsolicited.cpp) ---

// Logs a message of number id that answers no request awaited on l and that
// libldap handed on: one under number 0, a notice of disconnection say, or
// one under the number of an earlier request. libldap drops those under a
// number that no request has, and those under number 0 other than extended
// responses, before they get here. The read layer has counted each of them
// towards kMaxUnsolicited (walk.hpp).
void LogUnsolicited(const Link& l, int id);

// --- Searches (search.cpp) ---

// Sees one entry; returns false when the entry does not decode.
using EntryHandler = std::function<bool(LDAP*, LDAPMessage*)>;
using ReferenceHandler = std::function<void(LDAP*, LDAPMessage*)>;

// Runs one subtree search from the empty base, sending it only once the
// filter and the connection pass their checks, with the request controls
// given (null-terminated, or null for none); an empty attribute list asks
// for all user attributes. Each entry and continuation reference goes to
// its handler as it arrives; an entry that does not decode fails the search
// once its end has been read. On success final, if given, holds the search
// result done's controls and diagnostic message.
Result<void> Stream(Link& l, std::string_view filter, const std::vector<std::string>& attrs,
                    const EntryHandler& on_entry, const ReferenceHandler& on_reference,
                    LDAPControl** request_controls = nullptr, FinalResponse* final = nullptr);

// A search's failure as the administrator reads it: "error: " and what went
// wrong.
template <class T>
Result<T> AsSearchFailure(Result<T> r) {
  if (r.Ok()) return r;
  Failure failure = std::move(r).Fault();
  failure.text = "error: " + failure.text;
  return failure;
}

// One attribute of an entry as ReadPlainAttributes finds it: its name and
// its values' place among the values read.
struct PlainAttribute {
  std::string_view name;
  std::size_t first = 0;
  std::size_t count = 0;
};

// What reading an entry's attributes uses, kept by a caller from one entry to
// the next so that a million entries do not cost millions of allocations.
struct AttributeScratch {
  std::vector<PlainAttribute> attributes;
  std::vector<std::string_view> values;  // of all the attributes, in order
  std::vector<std::string_view> one;     // of the attribute handed on
};

// Reads the attributes of an entry from its bytes, ber standing at the first
// one (as ldap_get_dn_ber leaves it), without allocating: true when each of
// them, to the end of the message, is framed exactly as RFC 4511 frames an
// attribute (a sequence of a type and a set of values, each an octet string,
// each length within what holds it). False, with ber moved on, for anything
// else: controls after the entry, another tag, a length that overruns. Then
// libldap's own reading decides, as it always did.
bool ReadPlainAttributes(BerElement* ber, AttributeScratch& scratch);

// Calls on_attr(name, values) for each attribute of entry e in the order
// received, until it returns false; dn, if given, receives the entry's name.
// The views point into e. False when e does not decode. An entry framed as
// RFC 4511 frames it is read in place (ReadPlainAttributes); any other, as
// libldap reads it, with the same outcome for every entry that both read.
template <typename OnAttr>
bool WalkAttributes(LDAP* ld, LDAPMessage* e, std::string* dn, OnAttr on_attr,
                    AttributeScratch* kept = nullptr) {
  AttributeScratch local;
  AttributeScratch& scratch = kept != nullptr ? *kept : local;
  BerElement* ber = nullptr;
  berval name{};
  if (ldap_get_dn_ber(ld, e, &ber, &name) != LDAP_SUCCESS) {
    ber_free(ber, 0);
    return false;
  }
  if (dn != nullptr) dn->assign(name.bv_val, name.bv_len);
  if (ReadPlainAttributes(ber, scratch)) {
    ber_free(ber, 0);
    for (const PlainAttribute& a : scratch.attributes) {
      const auto from = scratch.values.begin() + static_cast<std::ptrdiff_t>(a.first);
      scratch.one.assign(from, from + static_cast<std::ptrdiff_t>(a.count));
      if (!on_attr(a.name, scratch.one)) break;
    }
    return true;
  }
  // Read again from the start of its attributes, as libldap reads them.
  ber_free(ber, 0);
  ber = nullptr;
  if (ldap_get_dn_ber(ld, e, &ber, &name) != LDAP_SUCCESS) {
    ber_free(ber, 0);
    return false;
  }
  bool ok = true;
  std::vector<std::string_view>& values = scratch.one;
  for (;;) {
    berval* vals = nullptr;
    if (ldap_get_attribute_ber(ld, e, ber, &name, &vals) != LDAP_SUCCESS) {
      ok = false;
      break;
    }
    if (name.bv_val == nullptr) break;
    values.clear();
    for (berval* v = vals; v != nullptr && v->bv_val != nullptr; ++v) {
      values.emplace_back(v->bv_val, v->bv_len);
    }
    ber_memfree(vals);
    if (!on_attr(std::string_view(name.bv_val, name.bv_len), values)) break;
  }
  ber_free(ber, 0);
  return ok;
}

// --- Filters (filter.cpp) ---

// Fails with the description of a fault that the filter text plainly has (no
// leading '(', unbalanced parentheses, text after the end).
Result<void> CheckFilter(std::string_view filter);

}  // namespace tarvik::ldap

// Pieces shared by the connection and the search code; not for callers of
// the package.
#pragma once

#include <ldap.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/ldap.hpp"

namespace tarvik::ldap {

struct Attribute {
  std::string name;  // as the server spelled it
  std::vector<std::string> values;
};

struct Entry {
  std::string dn;
  std::vector<Attribute> attributes;
};

struct SearchResult {
  std::vector<Entry> entries;          // in arrival order
  std::vector<std::string> referrals;  // continuation references, never followed
};

// A subtree search from the empty base with the given RFC 4515 filter that
// keeps everything it gets, for the tests; an empty attribute list asks for
// all user attributes. Any final result code other than 0 is a failure; a
// failure's text begins "error: ", as every search's does.
Result<SearchResult> Search(Conn& l, std::string_view filter,
                            const std::vector<std::string>& ldap_attrs);

// LastValue with requested as the attributes each entry carries.
Result<std::optional<std::string>> LastValueAmong(Conn& l, std::string_view filter,
                                                  const std::vector<std::string>& requested,
                                                  std::string_view attribute);

// The codes for failures that the client finds itself.
constexpr int kNetworkError = 200;
constexpr int kFilterCompileError = 201;
constexpr int kEmptyPassword = 206;
// A request that waited past the silence bound (libldap's own LDAP_TIMEOUT is
// a client-side code of -5).
constexpr int kTimeout = 85;

// How many messages that answer no request (message number 0, a notice of
// disconnection say) one connection takes, each logged, before the next one
// fails the request that awaits an answer.
constexpr int kMaxUnsolicited = 16;

// `LDAP Result Code <code> "<name>": <description>`.
std::string CodeError(int code, std::string_view description);

// Ok when a request may be sent on l, else the failure for it. Notices a
// connection that the server dropped while it was idle, which libldap would
// only learn by writing to it (and then reconnect unbound).
Result<void> CheckOpen(Conn& l);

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
  std::string diagnostic;  // the server's diagnostic message
};

// The outcome that a final response gives: its result code, and response
// controls that must decode. On success, final (if given) receives the
// response's controls and diagnostic message.
Result<void> Final(Conn& l, LDAPMessage* msg, FinalResponse* final = nullptr);

struct MessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageDeleter>;

// The one wait for a response on l: the next whole response of any number,
// or the failure. It fails with code 85 when no byte has arrived for
// l.Silence(); a server that keeps sending is waited for however long its
// answer takes. A failure marks the connection ended.
Result<MessagePtr> NextResponse(Conn& l);

// Waits for the final response (final_tag) to request msgid, handing every
// entry, reference and intermediate response to it on to on_message in
// arrival order; a response of any other kind fails the request. Responses
// that bear another message number are logged and dropped (libldap drops
// those under a number that no request has before they get here; number 0
// gets here); the one after the first kMaxUnsolicited on the connection
// fails the request. The final response goes to on_final, by default:
// success when its result code is 0, else the failure. A lost connection is
// marked ended.
Result<void> Await(Conn& l, int msgid, int final_tag, const MessageHandler& on_message,
                   const FinalHandler& on_final = {});

// The failure for a request that libldap did not send: its return code and
// errno as the call left it.
Failure SendError(Conn& l, int rc, int err);

}  // namespace tarvik::ldap

namespace tarvik::ldap {

// Fails with the description of a fault that the filter text plainly has (no
// leading '(', unbalanced parentheses, text after the end).
Result<void> CheckFilter(std::string_view filter);

}  // namespace tarvik::ldap

// Messages that answer no request of ours: logged and passed over, up to a
// cap per connection.
#include <string>

#include "base/fatal.hpp"
#include "ldap/internal.hpp"

namespace tarvik::ldap {

Result<void> TakeUnsolicited(Link& l, int id) {
  // Each such message costs a line here and a few bytes that libldap never
  // frees, and a server sends at most one before it closes the connection
  // (RFC 4511): a flood of them is ended, not logged.
  if (l.NoteUnsolicited() > kMaxUnsolicited) {
    l.MarkEnded();
    return Failure{CodeError(kNetworkError, "more than " + std::to_string(kMaxUnsolicited) +
                                                " unsolicited messages from " + l.Peer())};
  }
  LogLine("Received unexpected message " + std::to_string(id) + ", " +
          (l.Ended() ? "true" : "false"));
  return {};
}

}  // namespace tarvik::ldap

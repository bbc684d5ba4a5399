// Messages that answer no request of ours and that libldap hands on: logged
// and passed over. The read layer counts every such message, these and those
// that libldap drops without a word, and refuses the one past the cap
// (walk.hpp).
#include <string>

#include "base/fatal.hpp"
#include "ldap/internal.hpp"

namespace tarvik::ldap {

void LogUnsolicited(const Link& l, int id) {
  LogLine("Received unexpected message " + std::to_string(id) + ", " +
          (l.Ended() ? "true" : "false"));
}

}  // namespace tarvik::ldap

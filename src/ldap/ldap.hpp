// The probe's one contact with the directory: a connection (under StartTLS
// when the host's configuration asks for it) bound as the mail server's own
// identity, and the three questions the hourly inventory asks of it: how
// many entries match a filter, which value an attribute has in them, and
// what each matching entry holds, seen once as it streams past.
//
// Failures are returned as values. Those that carry an LDAP result code read
// `LDAP Result Code 49 "Invalid Credentials": <server diagnostic>`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvik::ldap {

// One bound connection, as Connect makes it. Requests on it go one at a
// time; once the server has dropped it, every later request fails with
// "ldap: connection closed". Destroying it sends an unbind request and
// closes the connection, reporting nothing.
class Conn {
 public:
  virtual ~Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

 protected:
  Conn() = default;
};

// Whether and how the connection is protected before the bind.
struct TlsSetting {
  // StartTLS before the bind, never plain LDAP once asked for (the local
  // configuration's ldap_starttls_supported is "1").
  bool start_tls = false;
  // The server's certificate must chain to a trusted authority, name the
  // host as RFC 6125 says and, if it limits its key's purposes, allow TLS
  // server authentication; false encrypts without checking any of it
  // (ssl_allow_untrusted_certs is "true").
  bool verify_peer = true;
};

// The most one incoming LDAP message may announce; no answer of the
// inventory's searches comes near it.
inline constexpr std::size_t kMaxMessage = std::size_t{16} << 20;

// Connects to port 389 of server ("ldap://%s:389", server put in as given),
// runs StartTLS when tls asks for it, and binds with a simple bind. Neither
// the system's nor the user's LDAP configuration files nor LDAP* environment
// variables steer it. Every wait for an answer fails with code 85 after the
// silence bound (limits::kLdapSilence) without a byte.
Result<std::unique_ptr<Conn>> Connect(std::string_view server, std::string_view bind_dn,
                                      std::string_view bind_password, TlsSetting tls = {});

// How many entries match filter (a subtree search from the empty base, each
// entry carrying only attribute). The search carries the no-op search
// control, non-critical: a directory with the noopsrch overlay counts and
// sends no entry, and its count is taken; another sends the entries, which
// are counted as they arrive and not kept. Where entries came, they are the
// count. A code other than 0 in the control fails the count as that final
// result code would.
Result<std::int64_t> CountEntries(Conn& l, std::string_view filter, std::string_view attribute);

// The value search: for each matching entry in order, the values of its
// first attribute named exactly attribute (byte for byte: "CN" is not "cn"),
// so that the last value of the last entry is returned; std::nullopt when no
// entry has one.
Result<std::optional<std::string>> LastValue(Conn& l, std::string_view filter,
                                             std::string_view attribute);

// One attribute of an entry as it arrived: its name as the server spelled
// it and its values, viewed in the response for the time of the call.
struct EntryAttribute {
  std::string_view name;
  std::vector<std::string_view> values;
};

// Called once for each entry, in arrival order, with its attributes in the
// order received.
using EntryVisitor = std::function<void(const std::vector<EntryAttribute>&)>;

// A subtree search from the empty base whose entries, each carrying only
// attributes, are handed to visit as they arrive and then dropped, so that
// memory does not grow with their number. No control is sent: the entries
// are what is asked for. Fails as any search does; an entry that does not
// decode fails it once its end has been read.
Result<void> VisitEntries(Conn& l, std::string_view filter,
                          const std::vector<std::string>& attributes, const EntryVisitor& visit);

// RFC 4515 value escaping, for text put into a filter: * ( ) \ and NUL
// become \2a \28 \29 \5c \00.
std::string EscapeFilterValue(std::string_view v);

// The name of an LDAP result code, "" for a code without one.
std::string ResultCodeName(int code);

}  // namespace tarvik::ldap

// The probe's one contact with the directory: a plain-LDAP connection bound
// as the mail server's own identity, and the two questions the hourly
// inventory asks of it, how many entries match a filter and which value an
// attribute has in them.
//
// Failures are texts. Those that carry an LDAP result code read
// `LDAP Result Code 49 "Invalid Credentials": <server diagnostic>`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ldap;  // libldap's handle, kept out of this header

namespace tarvik::ldap {

// One counting query: the number of entries matching SearchLdap goes to
// *ResultDest. LdapAttrs only limits what each entry carries.
struct TypesearchCount {
  std::int64_t* result_dest;
  std::string search_ldap;
  std::vector<std::string> ldap_attrs;
};

// One value query: the values of one attribute of the matching entries go to
// *ResultDest in turn, so the last value of the last entry stays.
struct TypesearchLdapValues {
  std::string* result_dest;
  std::string search_ldap;
  std::vector<std::string> ldap_attrs;
};

// One bound connection. Requests on it go one at a time; once the server has
// dropped it, every later request fails with "ldap: connection closed".
class Conn {
 public:
  explicit Conn(::ldap* ld) noexcept : ld_(ld) {}
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  ::ldap* Handle() const { return ld_; }
  // True once the connection is known to be lost; nothing more is sent.
  bool Ended() const { return ended_; }
  void MarkEnded() { ended_ = true; }

 private:
  ::ldap* ld_;
  bool ended_ = false;
};

// Exactly one of the two is set.
struct ConnectResult {
  std::unique_ptr<Conn> conn;
  std::string err;
};

// Connects to port 389 of server ("ldap://%s:389", server put in as given) and
// binds with a simple bind. Neither the system's nor the user's LDAP
// configuration files nor LDAP* environment variables steer it.
ConnectResult Connect(std::string_view server, std::string_view bind_dn,
                      std::string_view bind_password);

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

// On failure err begins "error: " and result is empty.
struct SearchOutcome {
  SearchResult result;
  std::string err;
};

// A subtree search from the empty base with the given RFC 4515 filter; an
// empty attribute list asks for all user attributes. Any final result code
// other than 0 is a failure.
SearchOutcome Search(Conn& l, std::string_view filter, const std::vector<std::string>& ldap_attrs);

// Stores the number of matching entries, or ends the run with the failure.
// Entries are counted as they arrive and not kept.
void SearchLdapCount(Conn& l, const TypesearchCount& search);

// For each matching entry in order, stores each value of its first attribute
// named exactly attrValue (byte for byte: "CN" is not "cn"). Leaves the field
// as it was when nothing matches; ends the run on failure, storing nothing.
void SearchLdapVal(Conn& l, const TypesearchLdapValues& search, std::string_view attr_value);

// Sends an unbind request and closes the connection; reports nothing.
void Close(std::unique_ptr<Conn> l);

// RFC 4515 value escaping, for text put into a filter: * ( ) \ and NUL
// become \2a \28 \29 \5c \00.
std::string EscapeFilterValue(std::string_view v);

// The name of an LDAP result code, "" for a code without one.
std::string ResultCodeName(int code);

}  // namespace tarvik::ldap

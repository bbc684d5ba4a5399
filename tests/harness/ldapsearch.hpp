// Searches that the directory client's tests ask and the probe does not:
// one that keeps every entry with its name, attributes and continuation
// references, and a value search whose entries carry other attributes too,
// both on the client's own search path (src/ldap/internal.hpp); and how the
// tests read Connect, counts and values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::testing {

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
// keeps everything it gets; an empty attribute list asks for all user
// attributes. Any final result code other than 0 is a failure; a failure's
// text begins "error: ", as every search's does.
Result<SearchResult> Search(ldap::Conn& c, std::string_view filter,
                            const std::vector<std::string>& attributes);

// ldap::LastValue with requested as the attributes each entry carries.
Result<std::optional<std::string>> LastValueAmong(ldap::Conn& c, std::string_view filter,
                                                  const std::vector<std::string>& requested,
                                                  std::string_view attribute);

// Connect's answer as the directory client's tests read it: the connection, or the
// failure's text, kind and code.
struct ConnectResult {
  ConnectResult(Result<std::unique_ptr<ldap::Conn>> r) {  // NOLINT: converts on purpose
    if (r.Ok()) {
      conn = std::move(r).Value();
    } else {
      err = r.Fault().text;
      kind = r.Fault().kind;
      code = r.Fault().code;
    }
  }
  std::unique_ptr<ldap::Conn> conn;
  std::string err;
  Failure::Kind kind = Failure::Kind::kOther;
  int code = 0;
};

// A count or value search whose answer goes to *dest.
struct CountSearch {
  std::int64_t* dest;
  std::string filter;
  std::vector<std::string> attrs;  // one attribute
};

struct ValueSearch {
  std::string* dest;
  std::string filter;
  std::vector<std::string> attrs;  // what each entry carries
};

// The count into its destination, as the inventory stores it.
inline Result<void> CountInto(ldap::Conn& c, const CountSearch& search) {
  TARVIK_ASSIGN_OR_RETURN(*search.dest, ldap::CountEntries(c, search.filter, search.attrs.at(0)));
  return {};
}

// The last value into its destination, which no value leaves as it was. The
// probe's value search asks for the attribute alone; the tests' own also
// asks for others.
inline Result<void> ValueInto(ldap::Conn& c, const ValueSearch& search,
                              std::string_view attribute) {
  TARVIK_ASSIGN_OR_RETURN(const std::optional<std::string> v,
                          search.attrs == std::vector<std::string>{std::string(attribute)}
                              ? ldap::LastValue(c, search.filter, attribute)
                              : LastValueAmong(c, search.filter, search.attrs, attribute));
  if (v) *search.dest = *v;
  return {};
}

}  // namespace tarvik::testing

// Searches that the directory client's tests ask and the probe does not:
// one that keeps every entry with its name, attributes and continuation
// references, and a value search whose entries carry other attributes too.
// Both go through the client's own search path (src/ldap/internal.hpp).
#pragma once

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

}  // namespace tarvik::testing

// What the directory client's tests share: Connect's answer as they read
// it, and the count and value searches into a destination, as the
// inventory stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ldap/ldap.hpp"
#include "tests/harness/ldapsearch.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::ldap {

inline constexpr const char* kBind = testing::Slapd::kBindDN;
inline constexpr const char* kPassword = testing::Slapd::kPassword;

// Connect's answer as the tests below read it: the connection, or the
// failure's text.
struct ConnectResult {
  ConnectResult(Result<std::unique_ptr<Conn>> r) {  // NOLINT: converts on purpose
    if (r.Ok()) {
      conn = std::move(r).Value();
    } else {
      err = r.Fault().text;
    }
  }
  std::unique_ptr<Conn> conn;
  std::string err;
};

// A count or value search whose answer goes to *dest, and which ends the run
// with its failure as the driver does.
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
inline Result<void> CountInto(Conn& c, const CountSearch& search) {
  TARVIK_ASSIGN_OR_RETURN(*search.dest, CountEntries(c, search.filter, search.attrs.at(0)));
  return {};
}

// The last value into its destination, which no value leaves as it was. The
// probe's value search asks for the attribute alone; the tests' own also
// asks for others.
inline Result<void> ValueInto(Conn& c, const ValueSearch& search, std::string_view attribute) {
  TARVIK_ASSIGN_OR_RETURN(const std::optional<std::string> v,
                          search.attrs == std::vector<std::string>{std::string(attribute)}
                              ? LastValue(c, search.filter, attribute)
                              : testing::LastValueAmong(c, search.filter, search.attrs, attribute));
  if (v) *search.dest = *v;
  return {};
}

}  // namespace tarvik::ldap

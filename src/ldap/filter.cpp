// RFC 4515 filter text: escaping values for it, and the checks that name
// the common faults before the text reaches libldap, whose own verdict is
// only "bad filter".
#include <string>
#include <string_view>

#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::ldap {

std::string EscapeFilterValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '*':
        out += "\\2a";
        break;
      case '(':
        out += "\\28";
        break;
      case ')':
        out += "\\29";
        break;
      case '\\':
        out += "\\5c";
        break;
      case '\0':
        out += "\\00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<void> CheckFilter(std::string_view filter) {
  if (filter.empty() || filter[0] != '(') return Failure{"ldap: filter does not start with an '('"};
  // Parentheses never occur unescaped inside a value, so counting them finds
  // where the outermost filter ends.
  int depth = 0;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == '(') ++depth;
    if (filter[i] == ')' && --depth == 0) {
      if (i + 1 == filter.size()) break;
      return Failure{"ldap: finished compiling filter with extra at end: " +
                     std::string(filter.substr(i + 1))};
    }
  }
  if (depth > 0) return Failure{"ldap: unexpected end of filter"};
  // libldap reads a C string: a NUL would cut the filter short unnoticed.
  if (filter.find('\0') != std::string_view::npos) return Failure{"ldap: filter holds a NUL byte"};
  return {};
}

}  // namespace tarvik::ldap

/*
 * Runs searches through the directory client's own Stream and VisitEntries and gathers what their
 * callbacks receive. Search keeps every entry and reference, while LastValueAmong keeps a single
 * value that later entries overwrite.
 */
#include "tests/harness/ldapsearch.hpp"

#include <ldap.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/internal.hpp"

namespace tarvik::testing {

Result<SearchResult> Search(ldap::Conn& c, std::string_view filter,
                            const std::vector<std::string>& attributes) {
  SearchResult result;
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    Entry entry;
    const bool ok = ldap::WalkAttributes(
        ld, e, &entry.dn, [&](std::string_view name, const std::vector<std::string_view>& vals) {
          Attribute& a = entry.attributes.emplace_back();
          a.name = name;
          // Copies the views into strings, so that the result owns its text once the message is
          // gone.
          a.values.assign(vals.begin(), vals.end());
          return true;
        });
    // The entry is kept even if the walk failed part way; ok tells Stream about the failure.
    result.entries.push_back(std::move(entry));
    return ok;
  };
  auto on_reference = [&](LDAP* ld, LDAPMessage* m) {
    char** refs = nullptr;
    // A reference that cannot be parsed adds nothing and is not reported. The final 0 leaves the
    // message for its owner to free.
    if (ldap_parse_reference(ld, m, &refs, nullptr, 0) != LDAP_SUCCESS) return;
    for (char** r = refs; r != nullptr && *r != nullptr; ++r) result.referrals.emplace_back(*r);
    ldap_memvfree(reinterpret_cast<void**>(refs));
  };
  TARVIK_RETURN_IF_ERROR(ldap::AsSearchFailure(
      ldap::Stream(ldap::LinkOf(c), filter, attributes, on_entry, on_reference)));
  return result;
}

Result<std::optional<std::string>> LastValueAmong(ldap::Conn& c, std::string_view filter,
                                                  const std::vector<std::string>& requested,
                                                  std::string_view attribute) {
  std::optional<std::string> last;
  TARVIK_RETURN_IF_ERROR(
      ldap::VisitEntries(c, filter, requested, [&](const std::vector<ldap::EntryAttribute>& entry) {
        for (const ldap::EntryAttribute& a : entry) {
          // The comparison is exact, so a name that the server spells in another case does not
          // match.
          if (a.name != attribute) continue;
          // Only the first attribute of that name counts.
          if (!a.values.empty()) last = std::string(a.values.back());
          break;
        }
      }));
  return last;
}

}  // namespace tarvik::testing

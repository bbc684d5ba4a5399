// Searches: one streaming loop that hands each entry to a callback as it
// arrives and frees it at once, so counting a million entries takes no more
// memory than counting ten.
#include <ldap.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/ldap/internal.hpp"
#include "pkg/ldap/ldap.hpp"

namespace tarvik::ldap {

namespace {

// Sees one entry; returns false when the entry does not decode.
using EntryHandler = std::function<bool(LDAP*, LDAPMessage*)>;
using ReferenceHandler = std::function<void(LDAP*, LDAPMessage*)>;

// Calls onAttr(name, values) for each attribute of e in the order received,
// until it returns false. The views point into e. False when e does not
// decode.
template <typename OnAttr>
bool WalkAttributes(LDAP* ld, LDAPMessage* e, std::string* dn, OnAttr on_attr) {
  BerElement* ber = nullptr;
  berval name{};
  if (ldap_get_dn_ber(ld, e, &ber, &name) != LDAP_SUCCESS) {
    ber_free(ber, 0);
    return false;
  }
  if (dn != nullptr) dn->assign(name.bv_val, name.bv_len);
  bool ok = true;
  for (;;) {
    berval* vals = nullptr;
    if (ldap_get_attribute_ber(ld, e, ber, &name, &vals) != LDAP_SUCCESS) {
      ok = false;
      break;
    }
    if (name.bv_val == nullptr) break;
    std::vector<std::string_view> values;
    for (berval* v = vals; v != nullptr && v->bv_val != nullptr; ++v) {
      values.emplace_back(v->bv_val, v->bv_len);
    }
    ber_memfree(vals);
    if (!on_attr(std::string_view(name.bv_val, name.bv_len), values)) break;
  }
  ber_free(ber, 0);
  return ok;
}

// Whether e decodes as an entry: its name, then each attribute's type and
// set of values, skipped unread.
bool EntryDecodes(LDAP* ld, LDAPMessage* e) {
  BerElement* ber = nullptr;
  berval name{};
  bool ok = ldap_get_dn_ber(ld, e, &ber, &name) == LDAP_SUCCESS;
  while (ok) {
    ok = ldap_get_attribute_ber(ld, e, ber, &name, nullptr) == LDAP_SUCCESS;
    if (name.bv_val == nullptr) break;
  }
  ber_free(ber, 0);
  return ok;
}

// Runs one search, sending it only once the filter and the connection pass
// their checks. Returns "" on success, else the failure with "error: ".
std::string Stream(Conn& l, std::string_view filter, const std::vector<std::string>& attrs,
                   const EntryHandler& on_entry, const ReferenceHandler& on_reference) {
  if (std::string fault = FilterFault(filter); !fault.empty()) {
    return "error: " + CodeError(kFilterCompileError, fault);
  }
  if (std::string err = CheckOpen(l); !err.empty()) return "error: " + err;

  const std::string text(filter);
  std::vector<char*> names;
  names.reserve(attrs.size() + 1);
  for (const auto& a : attrs) names.push_back(const_cast<char*>(a.c_str()));
  names.push_back(nullptr);
  int msgid = -1;
  int rc = 0;
  int send_err = 0;
  {
    SigpipeBlock guard;
    errno = 0;
    rc = ldap_search_ext(l.Handle(), "", LDAP_SCOPE_SUBTREE, text.c_str(),
                         attrs.empty() ? nullptr : names.data(), 0, nullptr, nullptr, nullptr, 0,
                         &msgid);
    send_err = errno;
  }
  if (rc != LDAP_SUCCESS) return "error: " + SendError(l, rc, send_err);

  bool malformed = false;
  std::string err = Await(l, msgid, LDAP_RES_SEARCH_RESULT, [&](LDAPMessage* m) {
    int type = ldap_msgtype(m);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      if (!malformed && !on_entry(l.Handle(), m)) malformed = true;
    } else if (type == LDAP_RES_SEARCH_REFERENCE) {
      on_reference(l.Handle(), m);
    }
  });
  // A bad entry fails the search, but only after its end has been read, so
  // that nothing of it is left to arrive during the next request.
  if (err.empty() && malformed) {
    err = CodeError(kNetworkError, "ldap: malformed search result entry");
  }
  return err.empty() ? "" : "error: " + err;
}

void IgnoreReference(LDAP*, LDAPMessage*) {}

}  // namespace

SearchOutcome Search(Conn& l, std::string_view filter, const std::vector<std::string>& ldap_attrs) {
  SearchResult result;
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    Entry entry;
    bool ok = WalkAttributes(ld, e, &entry.dn,
                             [&](std::string_view name, const std::vector<std::string_view>& vals) {
                               Attribute& a = entry.attributes.emplace_back();
                               a.name = name;
                               a.values.assign(vals.begin(), vals.end());
                               return true;
                             });
    result.entries.push_back(std::move(entry));
    return ok;
  };
  auto on_reference = [&](LDAP* ld, LDAPMessage* m) {
    char** refs = nullptr;
    if (ldap_parse_reference(ld, m, &refs, nullptr, 0) != LDAP_SUCCESS) return;
    for (char** r = refs; r != nullptr && *r != nullptr; ++r) result.referrals.emplace_back(*r);
    ldap_memvfree(reinterpret_cast<void**>(refs));
  };
  std::string err = Stream(l, filter, ldap_attrs, on_entry, on_reference);
  if (!err.empty()) return {{}, err};
  return {std::move(result), ""};
}

Result<std::int64_t> CountEntries(Conn& l, std::string_view filter, std::string_view attribute) {
  std::int64_t count = 0;
  // Each entry is decoded although only counted, so that one that lacks its
  // parts fails the count as it fails any other search.
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    ++count;
    return EntryDecodes(ld, e);
  };
  std::string err = Stream(l, filter, {std::string(attribute)}, on_entry, IgnoreReference);
  if (!err.empty()) return Failure{std::move(err)};
  return count;
}

Result<std::optional<std::string>> LastValue(Conn& l, std::string_view filter,
                                             std::string_view attribute) {
  return LastValueAmong(l, filter, {std::string(attribute)}, attribute);
}

Result<std::optional<std::string>> LastValueAmong(Conn& l, std::string_view filter,
                                                  const std::vector<std::string>& requested,
                                                  std::string_view attribute) {
  std::optional<std::string> last;
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    bool seen = false;  // only the first attribute of that name counts
    // The walk goes on to the end of the entry, which must decode whole.
    return WalkAttributes(ld, e, nullptr,
                          [&](std::string_view name, const std::vector<std::string_view>& vals) {
                            if (seen || name != attribute) return true;
                            seen = true;
                            if (!vals.empty()) last = vals.back();
                            return true;
                          });
  };
  std::string err = Stream(l, filter, requested, on_entry, IgnoreReference);
  if (!err.empty()) return Failure{std::move(err)};
  return last;
}

}  // namespace tarvik::ldap

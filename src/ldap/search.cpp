// Searches: one streaming loop that hands each entry to a callback as it
// arrives and frees it at once, so counting a million entries takes no more
// memory than counting ten. A count asks the directory to count for it where
// the directory can.
#include <lber.h>
#include <ldap.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "base/sigpipe.hpp"
#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::ldap {

namespace {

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

// The no-op search control. A directory with the noopsrch overlay (Zimbra's
// loads it) answers a search that carries it with no entries and one control
// of the same type in the search result done, valued SEQUENCE { resultCode
// INTEGER, numSearchEntries INTEGER, numSearchContinuations INTEGER }: the
// directory counts, and reads, encodes and sends nothing of the entries. It
// is sent non-critical and without a value: a server without the overlay
// ignores it (RFC 4511) and sends the entries, which are counted here as
// ever; a critical one it would refuse with code 12.
constexpr char kNoopSearchOid[] = "1.3.6.1.4.1.4203.666.5.18";

// What the directory counted, as the control reports it.
struct ServerCount {
  ber_int_t code = LDAP_SUCCESS;  // the search's result, had it sent the entries
  ber_int_t entries = 0;
};

// The no-op search control among a final response's controls: none, its
// count, or the failure for a value that does not decode.
Result<std::optional<ServerCount>> ServerCountIn(LDAPControl** controls) {
  const LDAPControl* c = ldap_control_find(kNoopSearchOid, controls, nullptr);
  if (c == nullptr) return std::optional<ServerCount>();
  ServerCount count;
  ber_int_t continuations = 0;
  bool ok = false;
  if (c->ldctl_value.bv_val != nullptr) {
    BerElement* ber = ber_init(const_cast<berval*>(&c->ldctl_value));
    ok = ber != nullptr &&
         ber_scanf(ber, "{iii}", &count.code, &count.entries, &continuations) != LBER_ERROR;
    if (ber != nullptr) ber_free(ber, 1);
  }
  // A negative number of entries is no count at all.
  if (!ok || count.entries < 0) {
    return Failure{"failed to decode child control: " +
                   ascii::LowerFirst(ldap_err2string(LDAP_DECODING_ERROR))};
  }
  return std::optional<ServerCount>(count);
}

void IgnoreReference(LDAP*, LDAPMessage*) {}

// The next element of in when its tag is tag and its length (of one to four
// bytes in the long form) is within in: its content, in moved past it.
bool Take(std::string_view& in, unsigned char tag, std::string_view& content) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != tag) return false;
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t head = 2;
  if (length >= 0x80) {
    const std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || in.size() < head + bytes) return false;
    length = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
      length = (length << 8) | static_cast<unsigned char>(in[head + k]);
    }
    head += bytes;
  }
  if (length > in.size() - head) return false;
  content = in.substr(head, length);
  in.remove_prefix(head + length);
  return true;
}

Result<std::int64_t> Count(Link& l, std::string_view filter, std::string_view attribute) {
  std::int64_t count = 0;
  // Each entry is decoded although only counted, so that one that lacks its
  // parts fails the count as it fails any other search.
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    ++count;
    return EntryDecodes(ld, e);
  };
  LDAPControl noop{const_cast<char*>(kNoopSearchOid), {0, nullptr}, 0};
  LDAPControl* controls[] = {&noop, nullptr};
  FinalResponse final;
  TARVIK_RETURN_IF_ERROR(
      Stream(l, filter, {std::string(attribute)}, on_entry, IgnoreReference, controls, &final));
  TARVIK_ASSIGN_OR_RETURN(const std::optional<ServerCount> server,
                          ServerCountIn(final.controls.get()));
  if (const std::optional<ServerCount>& s = server) {
    // The code the search would have ended with, had the entries been sent.
    if (s->code != LDAP_SUCCESS) return Failure{CodeError(s->code, final.diagnostic)};
    // Entries that came anyway are what was seen, and they are counted.
    if (count == 0) return std::int64_t{s->entries};
  }
  return count;
}

}  // namespace

bool ReadPlainAttributes(BerElement* ber, AttributeScratch& scratch) {
  scratch.attributes.clear();
  scratch.values.clear();
  for (;;) {
    ber_len_t left = 0;
    if (ber_get_option(ber, LBER_OPT_REMAINING_BYTES, &left) != LBER_OPT_SUCCESS) return false;
    if (left == 0) return true;
    berval element{};
    if (ber_skip_element(ber, &element) != LBER_SEQUENCE) return false;
    std::string_view in(element.bv_val, element.bv_len);
    std::string_view name;
    std::string_view set;
    if (!Take(in, LBER_OCTETSTRING, name) || !Take(in, LBER_SET, set) || !in.empty()) {
      return false;
    }
    PlainAttribute a{name, scratch.values.size(), 0};
    while (!set.empty()) {
      std::string_view value;
      if (!Take(set, LBER_OCTETSTRING, value)) return false;
      scratch.values.push_back(value);
      ++a.count;
    }
    scratch.attributes.push_back(a);
  }
}

Result<void> Stream(Link& l, std::string_view filter, const std::vector<std::string>& attrs,
                    const EntryHandler& on_entry, const ReferenceHandler& on_reference,
                    LDAPControl** request_controls, FinalResponse* final) {
  if (Result<void> checked = CheckFilter(filter); !checked.Ok()) {
    return Failure{CodeError(kFilterCompileError, checked.Fault().text)};
  }
  TARVIK_RETURN_IF_ERROR(CheckOpen(l));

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
                         attrs.empty() ? nullptr : names.data(), 0, request_controls, nullptr,
                         nullptr, 0, &msgid);
    send_err = errno;
  }
  if (rc != LDAP_SUCCESS) return SendError(l, rc, send_err);

  bool malformed = false;
  Result<void> done = Await(
      l, msgid, LDAP_RES_SEARCH_RESULT,
      [&](LDAPMessage* m) {
        int type = ldap_msgtype(m);
        if (type == LDAP_RES_SEARCH_ENTRY) {
          if (!malformed && !on_entry(l.Handle(), m)) malformed = true;
        } else if (type == LDAP_RES_SEARCH_REFERENCE) {
          on_reference(l.Handle(), m);
        }
      },
      [&](LDAPMessage* m) { return Final(l, m, final); });
  // A bad entry fails the search, but only after its end has been read, so
  // that nothing of it is left to arrive during the next request.
  if (done.Ok() && malformed) {
    return Failure{CodeError(kNetworkError, "ldap: malformed search result entry")};
  }
  return done;
}

Result<std::int64_t> CountEntries(Conn& c, std::string_view filter, std::string_view attribute) {
  return AsSearchFailure(Count(LinkOf(c), filter, attribute));
}

Result<std::optional<std::string>> LastValue(Conn& c, std::string_view filter,
                                             std::string_view attribute) {
  std::optional<std::string> last;
  AttributeScratch scratch;
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    bool seen = false;  // only the first attribute of that name counts
    // The walk goes on to the end of the entry, which must decode whole.
    return WalkAttributes(
        ld, e, nullptr,
        [&](std::string_view name, const std::vector<std::string_view>& vals) {
          if (seen || name != attribute) return true;
          seen = true;
          if (!vals.empty()) last = vals.back();
          return true;
        },
        &scratch);
  };
  TARVIK_RETURN_IF_ERROR(AsSearchFailure(
      Stream(LinkOf(c), filter, {std::string(attribute)}, on_entry, IgnoreReference)));
  return last;
}

Result<void> VisitEntries(Conn& c, std::string_view filter,
                          const std::vector<std::string>& attributes, const EntryVisitor& visit) {
  // Kept from one entry to the next, values and all, so that a million
  // entries do not cost a million allocations.
  std::vector<EntryAttribute> entry;
  AttributeScratch scratch;
  auto on_entry = [&](LDAP* ld, LDAPMessage* e) {
    std::size_t n = 0;
    const bool ok = WalkAttributes(
        ld, e, nullptr,
        [&](std::string_view name, const std::vector<std::string_view>& vals) {
          if (n == entry.size()) entry.emplace_back();
          entry[n].name = name;
          entry[n].values.assign(vals.begin(), vals.end());
          ++n;
          return true;
        },
        &scratch);
    entry.resize(n);
    // The views point into e, which is freed once this returns.
    if (ok) visit(entry);
    return ok;
  };
  return AsSearchFailure(Stream(LinkOf(c), filter, attributes, on_entry, IgnoreReference));
}

}  // namespace tarvik::ldap

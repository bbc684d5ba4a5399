#include "tests/fakeldap/wire.hpp"

#include <ldap.h>

#include <cstdio>

#include "base/ascii.hpp"

namespace tarvik::fakeldap {

// Two entries, the second with two values, as a value search expects them.
const std::vector<FakeEntry> kEntries = {
    {"cn=one,cn=fake", {{"cn", {"one"}}}},
    {"cn=two,cn=fake", {{"objectClass", {"top"}}, {"cn", {"two-a", "two-b"}}}},
};

void Event(const std::string& line) {
  std::printf("%s\n", line.c_str());
  (void)std::fflush(stdout);
}

std::string Hex(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(tarvik::ascii::kHexDigits[c >> 4]);
    out.push_back(tarvik::ascii::kHexDigits[c & 15]);
  }
  return out;
}

// The bytes of a message that ber_printf has built; frees it.
std::string Flatten(BerElement* ber) {
  berval* bv = nullptr;
  std::string bytes;
  if (ber_flatten(ber, &bv) == 0) bytes.assign(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return bytes;
}

BerElement* NewBer() {
  return ber_alloc_t(LBER_USE_DER);
}

// An LDAPResult of kind op: code, matched DN and diagnostic message.
std::string ResultMsg(ber_int_t msgid, ber_tag_t op, ber_int_t code, const std::string& diag) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{eso}}", msgid, op, code, "", diag.data(), diag.size());
  return Flatten(ber);
}

std::string EntryMsg(ber_int_t msgid, const FakeEntry& e) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{o{", msgid, LDAP_RES_SEARCH_ENTRY, e.dn.data(), e.dn.size());
  for (const auto& a : e.attrs) {
    ber_printf(ber, "{o[", a.name.data(), a.name.size());
    for (const auto& v : a.values) ber_printf(ber, "o", v.data(), v.size());
    ber_printf(ber, "]}");
  }
  ber_printf(ber, "}}}");
  return Flatten(ber);
}

std::string ReferenceMsg(ber_int_t msgid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{s}}", msgid, LDAP_RES_SEARCH_REFERENCE, "ldap://elsewhere.invalid/cn=fake");
  return Flatten(ber);
}

std::string ExtendedMsg(ber_int_t msgid, ber_int_t code, const char* oid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{essts}}", msgid, LDAP_RES_EXTENDED, code, "", "going down",
             LDAP_TAG_EXOP_RES_OID, oid);
  return Flatten(ber);
}

std::string NoticeOfDisconnection() {
  return ExtendedMsg(0, LDAP_UNAVAILABLE, LDAP_NOTICE_OF_DISCONNECTION);
}

std::string IntermediateMsg(ber_int_t msgid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{ts}}", msgid, LDAP_RES_INTERMEDIATE, LDAP_TAG_IM_RES_OID, "1.3.6.1.4.1.1");
  return Flatten(ber);
}

// A message number and nothing else: no protocol operation at all.
std::string NoOpMsg(ber_int_t msgid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{i}", msgid);
  return Flatten(ber);
}

// A search result done whose operation is primitive, holding the bytes of
// a result code rather than the three parts of a result.
std::string PrimitiveResultMsg(ber_int_t msgid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{ito}", msgid, static_cast<ber_tag_t>(LDAP_RES_SEARCH_RESULT & ~0x20U), "\0",
             static_cast<ber_len_t>(1));
  return Flatten(ber);
}

// A successful search result done carrying a controls part whose only
// element is not a control.
std::string BadControlsResultMsg(ber_int_t msgid) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{ess}t{i}}", msgid, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "", "",
             LDAP_TAG_CONTROLS, 7);
  return Flatten(ber);
}

// The control's value as the overlay encodes it.
std::string NoopValue(ber_int_t code, ber_int_t entries, ber_int_t continuations) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{iii}", code, entries, continuations);
  return Flatten(ber);
}

// A search result done carrying the no-op search control with value (none
// when null).
std::string NoopResultMsg(ber_int_t msgid, ber_int_t code, const std::string& diag,
                          const std::string* value) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{eso}t{{s", msgid, LDAP_RES_SEARCH_RESULT, code, "", diag.data(), diag.size(),
             LDAP_TAG_CONTROLS, kNoopSearchOid);
  if (value != nullptr) ber_printf(ber, "o", value->data(), value->size());
  ber_printf(ber, "}}}");
  return Flatten(ber);
}

// Entries that decode as BER but lack parts that an entry has.
std::string BadEntryMsg(ber_int_t msgid, int shape) {
  BerElement* ber = NewBer();
  switch (shape % 3) {
    case 0:  // no attribute list
      ber_printf(ber, "{it{s}}", msgid, LDAP_RES_SEARCH_ENTRY, "cn=broken");
      break;
    case 1:  // an attribute without its set of values
      ber_printf(ber, "{it{s{{s}}}}", msgid, LDAP_RES_SEARCH_ENTRY, "cn=broken", "cn");
      break;
    default:  // an attribute list that is a string
      ber_printf(ber, "{it{ss}}", msgid, LDAP_RES_SEARCH_ENTRY, "cn=broken", "cn");
      break;
  }
  return Flatten(ber);
}

// The head of a message that announces length bytes of content.
std::string Announce(std::uint32_t length) {
  std::string h = "\x30\x84";
  for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>(length >> shift));
  return h;
}

}  // namespace tarvik::fakeldap

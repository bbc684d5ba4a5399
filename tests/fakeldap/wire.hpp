// The messages that the stand-in directory sends: well-formed ones built
// with liblber, and broken ones (liblber's output cut short or altered, or
// bytes written out by hand).
#pragma once

#include <lber.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::fakeldap {

struct FakeAttr {
  std::string name;
  std::vector<std::string> values;
};

struct FakeEntry {
  std::string dn;
  std::vector<FakeAttr> attrs;
};

// Two entries, the second with two values, as a value search expects them.
extern const std::vector<FakeEntry> kEntries;

// One line on standard output, flushed: the events a test waits for.
void Event(const std::string& line);

// Each byte as two upper-case hex digits.
std::string Hex(const std::string& s);

// The bytes of a message that ber_printf has built; frees it.
std::string Flatten(BerElement* ber);
BerElement* NewBer();

// An LDAPResult of kind op: code, matched DN and diagnostic message.
std::string ResultMsg(ber_int_t msgid, ber_tag_t op, ber_int_t code, const std::string& diag);
std::string EntryMsg(ber_int_t msgid, const FakeEntry& e);
std::string ReferenceMsg(ber_int_t msgid);
std::string ExtendedMsg(ber_int_t msgid, ber_int_t code, const char* oid);
std::string NoticeOfDisconnection();
std::string IntermediateMsg(ber_int_t msgid);

// A message number and nothing else: no protocol operation at all.
std::string NoOpMsg(ber_int_t msgid);

// A search result done whose operation is primitive, holding the bytes of
// a result code rather than the three parts of a result.
std::string PrimitiveResultMsg(ber_int_t msgid);

// A successful search result done carrying a controls part whose only
// element is not a control.
std::string BadControlsResultMsg(ber_int_t msgid);

// The no-op search control, with which a directory that has the noopsrch
// overlay counts for the client instead of sending the entries.
inline constexpr char kNoopSearchOid[] = "1.3.6.1.4.1.4203.666.5.18";

// The control's value as the overlay encodes it.
std::string NoopValue(ber_int_t code, ber_int_t entries, ber_int_t continuations);

// A search result done carrying the no-op search control with value (none
// when null).
std::string NoopResultMsg(ber_int_t msgid, ber_int_t code, const std::string& diag,
                          const std::string* value);

// Entries that decode as BER but lack parts that an entry has: shape % 3
// picks which.
std::string BadEntryMsg(ber_int_t msgid, int shape);

// The head of a message that announces length bytes of content.
std::string Announce(std::uint32_t length);

}  // namespace tarvik::fakeldap

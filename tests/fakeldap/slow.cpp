// The modes of peers that go quiet, or nearly, or send far too much:
// what a client's silence bound and its size cap are for, in the
// directory's answers and in the TLS handshake after StartTLS.
#include <lber.h>
#include <ldap.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fakeldap/session.hpp"
#include "tests/fakeldap/wire.hpp"

namespace tarvik::fakeldap {
namespace {

// Peers that go quiet, or nearly: what a client's silence bound is for.
// "silent" takes the connection and the bind and never answers anything;
// "silent-search" answers the bind and not the search; "trickle" answers
// the first search a byte at a time, one every --trickle-ms, so that the
// answer takes far longer than any silence the client allows, and the
// searches after it at once.
int g_trickled = 0;

bool Silent(Session&, ber_int_t) {
  Event("silent");
  return true;  // reads on: the next request never comes
}

bool Trickle(Session& s, ber_int_t id) {
  if (g_trickled++ > 0) return Ok(s, id);
  std::string bytes;
  for (const auto& e : kEntries) bytes += EntryMsg(id, e);
  bytes += ResultMsg(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
  for (char c : bytes) {
    s.Raw(std::string(1, c));
    usleep(static_cast<useconds_t>(g_settings.trickle_ms) * 1000);
  }
  Event("trickled " + std::to_string(bytes.size()));
  return true;
}

void StartTrickleSession() {
  g_trickled = 0;
}

// Counts (searches with the no-op search control) answered as in "noop";
// every other search, each value search, with one server entry whose cn is
// --value-bytes long.
bool LongNames(Session& s, ber_int_t id) {
  if (s.Asked(kNoopSearchOid)) return NoopHonoured(s, id);
  s.Entry(id, {"cn=long,cn=fake", {{"cn", {std::string(g_settings.value_bytes, 'n')}}}});
  s.Done(id);
  return true;
}

// An entry whose one value announces 1 GiB, and as much of it as the client
// takes before it gives up: the head of the message written out by hand,
// with four-byte lengths.
bool HugeValue(Session& s, ber_int_t id) {
  constexpr std::uint32_t kValue = 1U << 30;
  const std::string dn = "cn=huge,cn=fake";
  // A tag and a four-byte length (built by appending: g++ 12 at -O2 takes
  // "\x04" + std::string for an overlapping copy, -Wrestrict).
  auto head_of = [](char tag, std::uint32_t n) {
    std::string h{tag, '\x84'};
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>(n >> shift));
    return h;
  };
  std::string value_head = head_of('\x04', kValue);
  std::string set = head_of('\x31', static_cast<std::uint32_t>(value_head.size()) + kValue);
  std::string attr_body = std::string("\x04\x02", 2) + "cn" + set + value_head;
  const std::uint32_t attr_len = static_cast<std::uint32_t>(attr_body.size()) + kValue;
  std::string attr = head_of('\x30', attr_len);
  std::string attrs = head_of('\x30', static_cast<std::uint32_t>(attr.size()) + attr_len);
  std::string op_body = std::string{'\x04', static_cast<char>(dn.size())} + dn + attrs;
  const std::uint32_t op_len =
      static_cast<std::uint32_t>(op_body.size() + attr.size() + attr_body.size()) + kValue;
  std::string op = head_of('\x64', op_len);
  std::string msgid{'\x02', '\x01', static_cast<char>(id)};
  std::string head =
      head_of('\x30', static_cast<std::uint32_t>(msgid.size() + op.size()) + op_len) + msgid + op +
      op_body + attr + attr_body;
  s.Raw(head);
  const std::string chunk(1 << 20, 'v');
  for (std::size_t sent = 0; sent < kValue; sent += chunk.size()) {
    if (!s.RawSent(chunk)) break;
  }
  return false;
}

// StartTLS answered with success, and then no TLS: plain text, or nothing
// at all.
std::string StartTlsSuccess(ber_int_t id) {
  BerElement* ber = NewBer();
  ber_printf(ber, "{it{essts}}", id, LDAP_RES_EXTENDED, LDAP_SUCCESS, "", "", LDAP_TAG_EXOP_RES_OID,
             LDAP_EXOP_START_TLS);
  return Flatten(ber);
}

[[noreturn]] bool StartTlsThenPlain(Session& s, ber_int_t id) {
  s.Raw(StartTlsSuccess(id));
  s.Raw("this is plain text, not TLS\r\n");
  Event("plain");
  for (;;) pause();  // stays open, so the client fails on what it read
}

[[noreturn]] bool StartTlsThenSilent(Session& s, ber_int_t id) {
  s.Raw(StartTlsSuccess(id));
  Event("silent");
  for (;;) pause();
}

// StartTLS answered with success, and then the start of a TLS handshake
// that never completes: one byte of a record and silence, or a record
// announcing 16 KiB whose bytes come one every --trickle-ms, far slower than
// any client waits for a handshake. The one byte comes a moment later, once
// the client is waiting for the server's first bytes.
[[noreturn]] bool StartTlsThenOneByte(Session& s, ber_int_t id) {
  s.Raw(StartTlsSuccess(id));
  usleep(300 * 1000);
  s.Raw("\x16");
  Event("one byte");
  for (;;) pause();
}

bool StartTlsThenTrickle(Session& s, ber_int_t id) {
  s.Raw(StartTlsSuccess(id));
  // A handshake record, TLS 1.2, of 16 KiB: nothing a client can act on
  // before its end.
  const std::string head("\x16\x03\x03\x40\x00", 5);
  Event("trickling");
  for (std::size_t sent = 0;; ++sent) {
    const char byte = sent < head.size() ? head[sent] : '\x02';
    if (!s.RawSent(std::string(1, byte))) return false;
    usleep(static_cast<useconds_t>(g_settings.trickle_ms) * 1000);
  }
}

}  // namespace

Modes SlowModes() {
  return {
      {"silent", {Ok, Silent}},
      {"silent-search", {Silent}},
      {"trickle", {Trickle, nullptr, StartTrickleSession}},
      {"huge-value", {HugeValue}},
      {"long-names", {LongNames}},
      {"starttls-plain", {Ok, nullptr, nullptr, StartTlsThenPlain}},
      {"starttls-silent", {Ok, nullptr, nullptr, StartTlsThenSilent}},
      {"starttls-one-byte", {Ok, nullptr, nullptr, StartTlsThenOneByte}},
      {"starttls-trickle", {Ok, nullptr, nullptr, StartTlsThenTrickle}},
  };
}

}  // namespace tarvik::fakeldap

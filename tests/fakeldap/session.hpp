// One client's connection to the stand-in directory, and what a mode is:
// how it answers the requests read on it.
#pragma once

#include <lber.h>
#include <ldap.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fakeldap/wire.hpp"

namespace tarvik::fakeldap {

class Session {
 public:
  explicit Session(int fd) : fd_(fd), sb_(ber_sockbuf_alloc()) {
    ber_sockbuf_add_io(sb_, &ber_sockbuf_io_tcp, LBER_SBIOD_LEVEL_PROVIDER, &fd_);
  }
  ~Session() {
    ber_sockbuf_free(sb_);  // closes fd_
    Event("closed");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One request: its message number, operation tag and, for a bind and a
  // search, the fields worth reporting. False at the end of the stream or on
  // bytes that do not decode.
  bool Read(ber_int_t& msgid, ber_tag_t& op, std::string& fields, std::string& password) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_len_t len = 0;
    // ber_get_next consumes the message's own tag and length.
    ber_tag_t tag = ber_get_next(sb_, &len, ber);
    bool ok = tag == LBER_SEQUENCE && ber_scanf(ber, "i", &msgid) != LBER_ERROR;
    controls_.clear();
    if (ok) {
      op = ber_peek_tag(ber, &len);
      if (op == LDAP_REQ_BIND) ok = ReadBind(ber, fields, password);
      if (op == LDAP_REQ_SEARCH) ok = ReadSearch(ber, fields) && ReadControls(ber, fields);
    }
    ber_free(ber, 1);
    return ok;
  }

  static std::string Str(const berval& bv) { return {bv.bv_val ? bv.bv_val : "", bv.bv_len}; }

  // "VERSION DN"
  static bool ReadBind(BerElement* ber, std::string& fields, std::string& password) {
    ber_int_t version = 0;
    berval name{}, cred{};
    if (ber_scanf(ber, "{imm", &version, &name, &cred) == LBER_ERROR) return false;
    fields = std::to_string(version) + " " + Str(name);
    password = Str(cred);
    return true;
  }

  // "base=B scope=S deref=D size=N time=N typesonly=B attrs=A,B"
  static bool ReadSearch(BerElement* ber, std::string& fields) {
    berval base{};
    ber_int_t scope = 0, deref = 0, size = 0, time = 0, typesonly = 0;
    if (ber_scanf(ber, "{meeiibx{", &base, &scope, &deref, &size, &time, &typesonly) ==
        LBER_ERROR) {
      return false;
    }
    std::string attrs;
    ber_len_t len = 0;
    while (ber_peek_tag(ber, &len) == LBER_OCTETSTRING) {
      berval a{};
      if (ber_scanf(ber, "m", &a) == LBER_ERROR) return false;
      // Appended piece by piece: GCC 12 at -O3 sees a false overlap
      // (-Wrestrict) in "text" + std::string&&.
      if (!attrs.empty()) attrs += ',';
      attrs += Str(a);
    }
    fields = "base=" + Str(base) + " scope=" + std::to_string(scope) +
             " deref=" + std::to_string(deref) + " size=" + std::to_string(size) +
             " time=" + std::to_string(time) + " typesonly=" + std::to_string(typesonly) +
             " attrs=" + attrs;
    return true;
  }

  // The request's controls, if any, after its operation: their types kept
  // for Asked, and " controls=OID[!][=HEX],..." added to fields.
  bool ReadControls(BerElement* ber, std::string& fields) {
    ber_len_t len = 0;
    if (ber_peek_tag(ber, &len) != LDAP_TAG_CONTROLS) return true;
    if (ber_scanf(ber, "{") == LBER_ERROR) return false;
    std::string text;
    while (ber_peek_tag(ber, &len) == LBER_SEQUENCE) {
      berval oid{};
      if (ber_scanf(ber, "{m", &oid) == LBER_ERROR) return false;
      std::string one = Str(oid);
      controls_.push_back(one);
      if (ber_peek_tag(ber, &len) == LBER_BOOLEAN) {
        ber_int_t critical = 0;
        if (ber_scanf(ber, "b", &critical) == LBER_ERROR) return false;
        if (critical != 0) one += '!';
      }
      if (ber_peek_tag(ber, &len) == LBER_OCTETSTRING) {
        berval value{};
        if (ber_scanf(ber, "m", &value) == LBER_ERROR) return false;
        one += '=';
        one += Hex(Str(value));
      }
      if (!text.empty()) text += ',';
      text += one;
    }
    fields += " controls=" + text;
    return true;
  }

  // Whether the last request read carried a control of type oid.
  bool Asked(const char* oid) const {
    for (const auto& c : controls_) {
      if (c == oid) return true;
    }
    return false;
  }

  // Writes bytes as they are; a client that has gone away ends nothing here.
  void Raw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Raw, saying whether all of it went out.
  bool RawSent(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Result(ber_int_t msgid, ber_tag_t op, ber_int_t code, const std::string& diag) {
    Raw(ResultMsg(msgid, op, code, diag));
  }
  void Done(ber_int_t msgid) { Result(msgid, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, ""); }
  void Entry(ber_int_t msgid, const FakeEntry& e) { Raw(EntryMsg(msgid, e)); }
  void Entries(ber_int_t msgid) {
    for (const auto& e : kEntries) Entry(msgid, e);
  }

 private:
  int fd_;
  Sockbuf* sb_;
  std::vector<std::string> controls_;  // of the last request read
};

// What a mode does with one request; false closes the connection.
using Answer = std::function<bool(Session&, ber_int_t)>;

struct Mode {
  Answer search;              // empty: close once the bind is answered
  Answer bind = {};           // empty: answer the bind as a directory would
  void (*start)() = nullptr;  // called as each connection is accepted
  Answer extended = {};       // empty: refused as slapd without TLS does
};

using Modes = std::map<std::string, Mode>;

// What the command line sets for the modes.
struct Settings {
  // --seed: what "random" and "noise" draw from, which bad value
  // "noop-bad-value" sends, or the result code of the "*long-diag" modes.
  std::uint64_t seed = 1;
  // --trickle-ms: the pause between two bytes of a trickled answer.
  int trickle_ms = 50;
  // --value-bytes: the length of each server name in "long-names", and of
  // the diagnostic message in "bind-long-diag", "long-diag" and
  // "starttls-long-diag".
  std::size_t value_bytes = std::size_t{15} << 20;
};
inline Settings g_settings;

// The modes, by kind: answers of a fixed shape, broken or not (answers.cpp),
// the seeded random ones (random.cpp), and peers that go quiet or nearly
// (slow.cpp).
Modes FixedModes();
Modes RandomModes();
Modes SlowModes();

// Answers that modes of more than one kind give: the two entries and a
// proper end; the count in the no-op search control as the overlay gives
// it (as Ok without the control); the first half of msg, then the end of
// the connection.
bool Ok(Session& s, ber_int_t id);
bool NoopHonoured(Session& s, ber_int_t id);
bool CutShort(Session& s, const std::string& msg);

}  // namespace tarvik::fakeldap

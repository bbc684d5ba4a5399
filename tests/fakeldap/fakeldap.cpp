// A directory server that misbehaves on purpose, for the failures a real
// slapd will not produce on demand. It accepts connections one after another
// on port 389, answers the bind, and answers each search as its mode says.
//
//   fakeldap [--addr A] [--password P] [--seed N] [--trickle-ms N]
//            [--value-bytes N] MODE
//
// With --password, a bind with any other password gets code 49. On standard
// output it reports, one line each and as they happen: "ready" once it
// listens; "bind MSGID VERSION DN", "search MSGID base=... scope=..." (with
// " controls=OID[!][=HEX],..." when the request carries controls: "!" for a
// critical one, then its value), "unbind MSGID", "extended MSGID" for the
// requests it reads; "silent" when it stops answering; and "closed" each time
// it has closed a connection, so a test can wait for an event instead of
// sleeping.
//
// Well-formed messages are built with liblber. The broken ones are liblber's
// output cut short or altered, or bytes written out by hand.
//
// The mode "random" answers each search with a mix, drawn from --seed, of
// what a directory may send and what a broken or hostile one might; each
// session starts from the same seed. After answering it reports what a
// correct client must make of the answer:
//
//   answer MSGID entries=N attributed=A cn=HEX|- notices=K stray=S fate=FATE
//
// N entries count, A of them with at least one attribute; cn is the value a
// value search keeps (hex, "-" for none); K responses bear message number 0 and are handed to the
// client, S bear other numbers that no request has; FATE is "ok" or what the search fails with:
// "code:N:HEXDIAG", "malformed-entry", "eof", "invalid-packet", "malformed-ber" or "broken"
// (anything, as long as the search fails).
#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace {

struct FakeAttr {
  std::string name;
  std::vector<std::string> values;
};

struct FakeEntry {
  std::string dn;
  std::vector<FakeAttr> attrs;
};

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

// The no-op search control, with which a directory that has the noopsrch
// overlay counts for the client instead of sending the entries.
constexpr char kNoopSearchOid[] = "1.3.6.1.4.1.4203.666.5.18";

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
        one += "=" + Hex(Str(value));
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

bool Ok(Session& s, ber_int_t id) {
  s.Entries(id);
  s.Done(id);
  return true;
}

// Answers to a search that carries the no-op search control; one without it
// is answered as in "ok".

// As the overlay does: the count in the control, and no entry.
bool NoopHonoured(Session& s, ber_int_t id) {
  if (!s.Asked(kNoopSearchOid)) return Ok(s, id);
  const std::string value = NoopValue(LDAP_SUCCESS, static_cast<ber_int_t>(kEntries.size()), 0);
  s.Raw(NoopResultMsg(id, LDAP_SUCCESS, "", &value));
  return true;
}

// As the overlay does under a size limit that the count passes: code 4 in
// the control, and 0 in the final result, whose diagnostic message is not
// empty here so that a test sees where it is taken from.
bool NoopSizeLimit(Session& s, ber_int_t id) {
  if (!s.Asked(kNoopSearchOid)) return Ok(s, id);
  const std::string value = NoopValue(LDAP_SIZELIMIT_EXCEEDED, 3, 0);
  s.Raw(NoopResultMsg(id, LDAP_SUCCESS, "counted past the limit", &value));
  return true;
}

// A control whose value does not decode as the overlay's, chosen by --seed:
// none at all, two numbers of the three, a text, a negative count, a count
// in more bytes than a number holds.
std::uint64_t g_seed = 1;

bool NoopBadValue(Session& s, ber_int_t id) {
  if (!s.Asked(kNoopSearchOid)) return Ok(s, id);
  if (g_seed == 0) {
    s.Raw(NoopResultMsg(id, LDAP_SUCCESS, "", nullptr));
    return true;
  }
  std::string value;
  BerElement* ber = NewBer();
  switch (g_seed) {
    case 1:
      ber_printf(ber, "{ii}", 0, 2);
      value = Flatten(ber);
      break;
    case 2:
      ber_printf(ber, "s", "two");
      value = Flatten(ber);
      break;
    case 3:
      value = NoopValue(LDAP_SUCCESS, -2, 0);
      ber_free(ber, 1);
      break;
    default:  // 2^32 entries, in five bytes
      value = std::string("\x30\x0d\x02\x01\x00\x02\x05\x01\x00\x00\x00\x00\x02\x01\x00", 15);
      ber_free(ber, 1);
      break;
  }
  s.Raw(NoopResultMsg(id, LDAP_SUCCESS, "", &value));
  return true;
}

// The entries and a control that counts others: a server that sent the
// entries is taken at its entries.
bool NoopWithEntries(Session& s, ber_int_t id) {
  s.Entries(id);
  if (!s.Asked(kNoopSearchOid)) {
    s.Done(id);
    return true;
  }
  const std::string value = NoopValue(LDAP_SUCCESS, 1000, 0);
  s.Raw(NoopResultMsg(id, LDAP_SUCCESS, "", &value));
  return true;
}

// Writes the first half of a message and then closes.
bool CutShort(Session& s, const std::string& msg) {
  s.Raw(msg.substr(0, msg.size() / 2));
  return false;
}

std::mt19937_64 g_random;

// 0 <= result < n; the same on every platform, unlike the distributions.
std::uint64_t Below(std::uint64_t n) {
  return g_random() % n;
}
bool OneIn(std::uint64_t n) {
  return Below(n) == 0;
}

std::string RandomBytes(std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(Below(256));
  return s;
}

// Text of the kinds a directory holds and of the kinds that test an
// encoder: quotes, backslashes, HTML specials, controls, multi-byte UTF-8,
// invalid UTF-8, NUL, and now and then a value that needs a long length.
std::string RandomText() {
  static const std::vector<std::string> kTricky = {"mail.example.com",
                                                   "",
                                                   "a\"b\\c",
                                                   "<&>",
                                                   "\x01\x1f\x7f",
                                                   "\t\r",
                                                   "caf\xc3\xa9",
                                                   "\xe2\x82\xac\xf0\x9f\x98\x80",
                                                   "\xff\xfe",
                                                   "\xc3",
                                                   std::string("nul\0in", 6)};
  switch (Below(6)) {
    case 0:
      return kTricky[Below(kTricky.size())];
    case 1:
      return RandomBytes(Below(12));
    case 2:
      return std::string(OneIn(4) ? 70000 + Below(1000) : 200 + Below(200),
                         static_cast<char>('a' + Below(26)));
    default: {
      std::string s;
      for (std::uint64_t i = Below(16); i > 0; --i) s.push_back(static_cast<char>(' ' + Below(95)));
      return s;
    }
  }
}

FakeEntry RandomEntry() {
  static const std::vector<std::string> kNames = {
      "cn", "cn", "cn", "CN", "Cn", "cn;lang-en", "objectClass", "zimbraId", ""};
  FakeEntry e{RandomText(), {}};
  for (std::uint64_t i = Below(4); i > 0; --i) {
    FakeAttr a{kNames[Below(kNames.size())], {}};
    for (std::uint64_t j = Below(4); j > 0; --j) a.values.push_back(RandomText());
    e.attrs.push_back(std::move(a));
  }
  return e;
}

// The value that a value search for "cn" keeps from the entry, if any: the
// last value of its first attribute named exactly "cn".
std::optional<std::string> CnOf(const FakeEntry& e) {
  for (const auto& a : e.attrs) {
    if (a.name != "cn") continue;
    if (a.values.empty()) return std::nullopt;
    return a.values.back();
  }
  return std::nullopt;
}

// How the one failing search of a session fails.
enum class Failure {
  kCode,
  kMalformedEntry,
  kClose,
  kTruncated,
  kOversized,
  kOverlongLength,
  kZeroLength,
  kGarbage,
  kCorrupted,
  kShortResult,
  kWrongKind,
  kPrimitiveResult,
  kNoOp,
  kCount
};

struct Plan {
  int fail_at = -1;  // the search, counted from 0, that fails; -1: none
  Failure how = Failure::kCode;
  int searches = 0;
};
Plan g_plan;

void StartRandomSession() {
  g_random.seed(g_seed);
  g_plan = Plan{};
  // Two sessions in five go through; the others fail at one search of the
  // hourly run's 23 at most, in one of the ways above.
  if (Below(5) >= 2) {
    g_plan.fail_at = static_cast<int>(Below(23));
    g_plan.how = static_cast<Failure>(Below(static_cast<int>(Failure::kCount)));
  }
}

struct Tally {
  int entries = 0;
  int attributed = 0;
  std::optional<std::string> cn;
  int notices = 0;
  int stray = 0;
};

// Responses that a client must pass over: messages under numbers no request
// has, intermediate responses, references. Each may come before any entry.
void RandomAside(Session& s, ber_int_t id, Tally& t) {
  static const ber_int_t kStray[] = {1, -1, 5000, 0x7fffffff};
  switch (Below(6)) {
    case 0:
      s.Raw(NoticeOfDisconnection());
      ++t.notices;
      break;
    case 1:
      s.Raw(ExtendedMsg(0, LDAP_SUCCESS, "1.3.6.1.4.1.4203.1.11.3"));
      ++t.notices;
      break;
    case 2: {
      ber_int_t other = OneIn(2) ? id + 1 : kStray[Below(4)];
      if (OneIn(2)) {
        s.Entry(other, RandomEntry());
      } else {
        s.Result(other, LDAP_RES_SEARCH_RESULT, OneIn(2) ? 0 : 53, "not yours");
      }
      ++t.stray;
      break;
    }
    case 3:
      s.Raw(IntermediateMsg(id));
      break;
    default:
      s.Raw(ReferenceMsg(id));
      break;
  }
}

// One failing answer. Returns the fate to report and whether the
// connection stays open.
std::pair<std::string, bool> RandomFailure(Session& s, ber_int_t id) {
  switch (g_plan.how) {
    case Failure::kCode: {
      static const ber_int_t kCodes[] = {1, 3, 4, 10, 32, 49, 53, 80, 122, 999, 4096, 123456};
      ber_int_t code = kCodes[Below(std::size(kCodes))];
      std::string diag = OneIn(3) ? "" : RandomText();
      // A diagnostic message is one line of text: a newline would split
      // the fatal line, and libldap takes a NUL byte in it for a result that
      // does not decode.
      for (char& c : diag) {
        if (c == '\n' || c == '\0') c = ' ';
      }
      s.Result(id, LDAP_RES_SEARCH_RESULT, code, diag);
      return {"code:" + std::to_string(code) + ":" + Hex(diag), true};
    }
    case Failure::kMalformedEntry:
      s.Raw(BadEntryMsg(id, static_cast<int>(Below(3))));
      if (OneIn(2)) s.Entry(id, RandomEntry());
      s.Done(id);
      return {"malformed-entry", true};
    case Failure::kClose:
      return {"eof", false};
    case Failure::kTruncated: {
      std::string msg = EntryMsg(id, RandomEntry());
      s.Raw(msg.substr(0, 1 + Below(msg.size() - 1)));
      return {"eof", false};
    }
    case Failure::kOversized:
      // Over the client's 16 MiB cap on one message, which it refuses as
      // soon as it has read the length.
      s.Raw(Announce(static_cast<std::uint32_t>(0x1000001 + Below(0x7f000000))) +
            RandomBytes(Below(64)));
      return {"malformed-ber", false};
    case Failure::kOverlongLength:
      s.Raw(std::string("\x30\x85\x00\x00\x00\x00\x10", 7) + RandomBytes(Below(16)));
      return {"malformed-ber", false};
    case Failure::kZeroLength:
      s.Raw(std::string("\x30\x00", 2));
      return {"malformed-ber", false};
    case Failure::kGarbage:
      s.Raw(RandomBytes(1 + Below(300)));
      return {"broken", false};
    case Failure::kCorrupted: {
      // An entry with bytes of its last part overwritten: the message keeps
      // its number, kind and length, so whatever its content has become,
      // the search waits on until the connection ends.
      FakeEntry e = RandomEntry();
      e.dn = "cn=a-long-enough-name," + e.dn;
      std::string msg = EntryMsg(id, e);
      for (std::uint64_t i = 1 + Below(4); i > 0; --i) {
        msg[msg.size() - 1 - Below(20)] = static_cast<char>(Below(256));
      }
      s.Raw(msg);
      return {"eof", false};
    }
    case Failure::kShortResult: {
      BerElement* ber = NewBer();
      ber_printf(ber, "{it{e}}", id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS);
      s.Raw(Flatten(ber));
      return {"invalid-packet", true};
    }
    case Failure::kWrongKind: {
      static const ber_tag_t kKinds[] = {LDAP_RES_BIND, LDAP_RES_MODIFY, LDAP_RES_ADD,
                                         LDAP_RES_DELETE, LDAP_RES_COMPARE};
      s.Result(id, kKinds[Below(std::size(kKinds))], LDAP_SUCCESS, "");
      if (OneIn(2)) s.Done(id);
      return {"invalid-packet", true};
    }
    case Failure::kPrimitiveResult:
      s.Raw(PrimitiveResultMsg(id));
      return {"invalid-packet", true};
    case Failure::kNoOp:
      s.Raw(NoOpMsg(id));
      return {"invalid-packet", true};
    case Failure::kCount:
      break;
  }
  return {"broken", false};
}

bool RandomSearch(Session& s, ber_int_t id) {
  Tally t;
  for (std::uint64_t i = Below(6); i > 0; --i) {
    if (OneIn(3)) {
      RandomAside(s, id, t);
      continue;
    }
    FakeEntry e = RandomEntry();
    s.Entry(id, e);
    ++t.entries;
    if (!e.attrs.empty()) ++t.attributed;
    if (auto cn = CnOf(e)) t.cn = cn;
  }
  std::string fate = "ok";
  bool open = true;
  if (g_plan.searches++ == g_plan.fail_at) {
    std::tie(fate, open) = RandomFailure(s, id);
  } else {
    s.Done(id);
  }
  Event("answer " + std::to_string(id) + " entries=" + std::to_string(t.entries) +
        " attributed=" + std::to_string(t.attributed) + " cn=" + (t.cn ? Hex(*t.cn) : "-") +
        " notices=" + std::to_string(t.notices) + " stray=" + std::to_string(t.stray) +
        " fate=" + fate);
  return open;
}

// Peers that go quiet, or nearly: what a client's silence bound is for.
// "silent" takes the connection and the bind and never answers anything;
// "silent-search" answers the bind and not the search; "trickle" answers
// the first search a byte at a time, one every g_trickle_ms, so that the
// answer takes far longer than any silence the client allows, and the
// searches after it at once.
int g_trickle_ms = 50;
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
    usleep(static_cast<useconds_t>(g_trickle_ms) * 1000);
  }
  Event("trickled " + std::to_string(bytes.size()));
  return true;
}

void StartTrickleSession() {
  g_trickled = 0;
}

// The length of each server name in the mode "long-names".
std::size_t g_value_bytes = std::size_t{15} << 20;

// Counts (searches with the no-op search control) answered as in "noop";
// every other search, each value search, with one server entry whose cn is
// g_value_bytes long.
bool LongNames(Session& s, ber_int_t id) {
  if (s.Asked(kNoopSearchOid)) return NoopHonoured(s, id);
  s.Entry(id, {"cn=long,cn=fake", {{"cn", {std::string(g_value_bytes, 'n')}}}});
  s.Done(id);
  return true;
}

// An entry whose one value announces 1 GiB, and as much of it as the client
// takes before it gives up: the head of the message written out by hand,
// with four-byte lengths.
bool HugeValue(Session& s, ber_int_t id) {
  constexpr std::uint32_t kValue = 1U << 30;
  const std::string dn = "cn=huge,cn=fake";
  auto length = [](std::uint32_t n) {
    std::string l = "\x84";
    for (int shift = 24; shift >= 0; shift -= 8) l.push_back(static_cast<char>(n >> shift));
    return l;
  };
  std::string value_head = "\x04" + length(kValue);
  std::string set = "\x31" + length(static_cast<std::uint32_t>(value_head.size()) + kValue);
  std::string attr_body = std::string("\x04\x02", 2) + "cn" + set + value_head;
  const std::uint32_t attr_len = static_cast<std::uint32_t>(attr_body.size()) + kValue;
  std::string attr = "\x30" + length(attr_len);
  std::string attrs = "\x30" + length(static_cast<std::uint32_t>(attr.size()) + attr_len);
  std::string op_body = "\x04" + std::string(1, static_cast<char>(dn.size())) + dn + attrs;
  const std::uint32_t op_len =
      static_cast<std::uint32_t>(op_body.size() + attr.size() + attr_body.size()) + kValue;
  std::string op = "\x64" + length(op_len);
  std::string msgid = "\x02\x01" + std::string(1, static_cast<char>(id));
  std::string head = "\x30" +
                     length(static_cast<std::uint32_t>(msgid.size() + op.size()) + op_len) + msgid +
                     op + op_body + attr + attr_body;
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
// announcing 16 KiB whose bytes come one every g_trickle_ms, far slower than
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
    usleep(static_cast<useconds_t>(g_trickle_ms) * 1000);
  }
}

const std::map<std::string, Mode> kModes = {
    {"ok", {Ok}},
    {"close-mid-search", {[](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       return false;
     }}},
    {"close-after-bind", {nullptr}},
    {"notice-close", {[](Session& s, ber_int_t) {
       s.Raw(NoticeOfDisconnection());
       return false;
     }}},
    {"notice-continue", {[](Session& s, ber_int_t id) {
       s.Raw(NoticeOfDisconnection());
       return Ok(s, id);
     }}},
    // Notices of disconnection that do not disconnect: sixteen before the
    // first answer, or, on the first search, nothing else for as long as
    // the client reads.
    {"notice-burst", {[](Session& s, ber_int_t id) {
       if (id == 2) {  // the first search: the bind is message 1
         for (int i = 0; i < 16; ++i) s.Raw(NoticeOfDisconnection());
       }
       return Ok(s, id);
     }}},
    {"notice-flood", {[](Session& s, ber_int_t) {
       const std::string notice = NoticeOfDisconnection();
       std::string many;
       for (int i = 0; i < 1000; ++i) many += notice;
       Event("flooding");
       while (s.RawSent(many)) {
       }
       return false;
     }}},
    {"code999", {[](Session& s, ber_int_t id) {
       s.Entries(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, 999, "unheard of");
       return true;
     }}},
    {"garbage", {[](Session& s, ber_int_t) {
       s.Raw("\x01\x02 this is not BER \xff\xfe");
       return true;
     }}},
    {"upper-cn", {[](Session& s, ber_int_t id) {
       s.Entry(id, {"cn=one,cn=fake", {{"cn", {"lower"}}}});
       s.Entry(id, {"cn=two,cn=fake", {{"CN", {"upper"}}, {"Cn", {"mixed"}}}});
       s.Done(id);
       return true;
     }}},
    // A final response without its matched DN and diagnostic message.
    {"short-result", {[](Session& s, ber_int_t id) {
       BerElement* ber = NewBer();
       ber_printf(ber, "{it{e}}", id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS);
       s.Raw(Flatten(ber));
       return true;
     }}},
    // An entry without its attribute list, then a proper end.
    {"bad-entry", {[](Session& s, ber_int_t id) {
       s.Raw(BadEntryMsg(id, 0));
       return Ok(s, id);
     }}},
    // An entry whose "cn" is whole but whose next attribute lacks its set of
    // values, then a proper end.
    {"bad-after-cn", {[](Session& s, ber_int_t id) {
       BerElement* ber = NewBer();
       ber_printf(ber, "{it{s{{s[s]}{s}}}}", id, LDAP_RES_SEARCH_ENTRY, "cn=late", "cn", "late",
                  "objectClass");
       s.Raw(Flatten(ber));
       s.Done(id);
       return true;
     }}},
    {"referral", {[](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       s.Raw(ReferenceMsg(id));
       s.Entry(id, kEntries[1]);
       s.Raw(ReferenceMsg(id));
       s.Done(id);
       return true;
     }}},

    // Broken framing: a message cut short, a length far beyond what follows,
    // a length in more bytes than any message needs, a length of zero.
    {"truncated", {[](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       return CutShort(s, EntryMsg(id, kEntries[1]));
     }}},
    {"oversized", {[](Session& s, ber_int_t) {
       s.Raw(Announce(0x7fffff00) + EntryMsg(2, kEntries[0]));
       return false;
     }}},
    {"overlong-length", {[](Session& s, ber_int_t) {
       s.Raw(std::string("\x30\x85\x00\x00\x00\x00\x05\x02\x01\x02\x65\x00", 12));
       return false;
     }}},
    {"zero-length", {[](Session& s, ber_int_t) {
       s.Raw(std::string("\x30\x00", 2));
       return false;
     }}},
    // A whole BER element, but a set rather than a message; the connection
    // stays open.
    {"not-a-message", {[](Session& s, ber_int_t) {
       s.Raw(std::string("\x31\x0a\x02\x01\x02\x04\x05hello\x05\x00", 12));
       return true;
     }}},
    // Messages that are BER but not what a search is answered with.
    {"no-op", {[](Session& s, ber_int_t id) {
       s.Raw(NoOpMsg(id));
       return true;
     }}},
    {"primitive-result", {[](Session& s, ber_int_t id) {
       s.Raw(PrimitiveResultMsg(id));
       return true;
     }}},
    {"wrong-kind", {[](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       s.Result(id, LDAP_RES_BIND, LDAP_SUCCESS, "");
       s.Entry(id, kEntries[1]);
       s.Done(id);
       return true;
     }}},
    {"bad-controls", {[](Session& s, ber_int_t id) {
       s.Entries(id);
       s.Raw(BadControlsResultMsg(id));
       return true;
     }}},
    // The no-op search control: honoured, reporting code 4, with a value
    // that does not decode (--seed picks which), beside the entries.
    {"noop", {NoopHonoured}},
    {"noop-size-limit", {NoopSizeLimit}},
    {"noop-bad-value", {NoopBadValue}},
    {"noop-with-entries", {NoopWithEntries}},
    // Responses that a client passes over: numbers that no request has,
    // message number 0, intermediate responses; then the real answer.
    {"stray-numbers", {[](Session& s, ber_int_t id) {
       for (ber_int_t other : {1, id + 1, -1, 0x7fffffff}) {
         s.Entry(other, kEntries[0]);
         s.Result(other, LDAP_RES_SEARCH_RESULT, LDAP_OPERATIONS_ERROR, "not yours");
       }
       s.Entry(0, kEntries[0]);
       return Ok(s, id);
     }}},
    {"intermediate", {[](Session& s, ber_int_t id) {
       s.Raw(IntermediateMsg(id));
       s.Entry(id, kEntries[0]);
       s.Raw(IntermediateMsg(id));
       s.Entry(id, kEntries[1]);
       s.Done(id);
       return true;
     }}},
    // Bytes from --seed after a valid bind.
    {"noise", {[](Session& s, ber_int_t) {
       g_random.seed(g_seed);
       s.Raw(RandomBytes(64 + Below(64)));
       return false;
     }}},
    {"random", {RandomSearch, nullptr, StartRandomSession}},

    {"silent", {Ok, Silent}},
    {"silent-search", {Silent}},
    {"trickle", {Trickle, nullptr, StartTrickleSession}},
    {"huge-value", {HugeValue}},
    {"long-names", {LongNames}},
    {"starttls-plain", {Ok, nullptr, nullptr, StartTlsThenPlain}},
    {"starttls-silent", {Ok, nullptr, nullptr, StartTlsThenSilent}},
    {"starttls-one-byte", {Ok, nullptr, nullptr, StartTlsThenOneByte}},
    {"starttls-trickle", {Ok, nullptr, nullptr, StartTlsThenTrickle}},

    // Hostile answers to the bind itself; searches then go as in "ok".
    {"bind-close", {Ok, [](Session&, ber_int_t) { return false; }}},
    {"bind-truncated",
     {Ok,
      [](Session& s, ber_int_t id) {
        return CutShort(s, ResultMsg(id, LDAP_RES_BIND, LDAP_SUCCESS, "welcome"));
      }}},
    {"bind-oversized",
     {Ok,
      [](Session& s, ber_int_t id) {
        s.Raw(Announce(0x40000000) + ResultMsg(id, LDAP_RES_BIND, LDAP_SUCCESS, ""));
        return false;
      }}},
    {"bind-garbage",
     {Ok,
      [](Session& s, ber_int_t) {
        s.Raw("\x01\x02 this is not BER \xff\xfe");
        return true;
      }}},
    {"bind-short",
     {Ok,
      [](Session& s, ber_int_t id) {
        BerElement* ber = NewBer();
        ber_printf(ber, "{it{e}}", id, LDAP_RES_BIND, LDAP_SUCCESS);
        s.Raw(Flatten(ber));
        return true;
      }}},
    {"bind-no-op",
     {Ok,
      [](Session& s, ber_int_t id) {
        s.Raw(NoOpMsg(id));
        return true;
      }}},
    {"bind-wrong-kind",
     {Ok,
      [](Session& s, ber_int_t id) {
        s.Done(id);
        s.Result(id, LDAP_RES_BIND, LDAP_SUCCESS, "");
        return true;
      }}},
    {"bind-stray-numbers",
     {Ok,
      [](Session& s, ber_int_t id) {
        s.Result(id + 6, LDAP_RES_BIND, LDAP_INVALID_CREDENTIALS, "not yours");
        s.Raw(NoticeOfDisconnection());
        s.Raw(IntermediateMsg(id));
        s.Entry(id, kEntries[0]);
        s.Result(id, LDAP_RES_BIND, LDAP_SUCCESS, "");
        return true;
      }}},

    // A failed search whose diagnostic message holds line breaks and a line
    // that looks like a record.
    {"diag-line-feeds", {[](Session& s, ber_int_t id) {
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_OPERATIONS_ERROR,
                "first line\n{\"flux_zimbra\":{}}\r\nlast\x1b[0m");
       return true;
     }}},
};

void Serve(int fd, const Mode& mode, const char* password) {
  Session s(fd);
  if (mode.start != nullptr) mode.start();
  for (;;) {
    ber_int_t msgid = 0;
    ber_tag_t op = LBER_DEFAULT;
    std::string fields, pw;
    if (!s.Read(msgid, op, fields, pw)) return;
    switch (op) {
      case LDAP_REQ_BIND:
        Event("bind " + std::to_string(msgid) + " " + fields);
        if (password != nullptr && pw != password) {
          s.Result(msgid, LDAP_RES_BIND, LDAP_INVALID_CREDENTIALS, "bad password");
        } else if (mode.bind) {
          if (!mode.bind(s, msgid)) return;
        } else {
          s.Result(msgid, LDAP_RES_BIND, LDAP_SUCCESS, "");
          if (!mode.search) return;  // close-after-bind: drop the idle connection
        }
        break;
      case LDAP_REQ_SEARCH:
        Event("search " + std::to_string(msgid) + " " + fields);
        if (!mode.search(s, msgid)) return;
        break;
      case LDAP_REQ_UNBIND:
        Event("unbind " + std::to_string(msgid));
        return;
      case LDAP_REQ_EXTENDED:
        Event("extended " + std::to_string(msgid));
        if (!mode.extended) {
          s.Result(msgid, LDAP_RES_EXTENDED, LDAP_PROTOCOL_ERROR, "unsupported extended operation");
          break;
        }
        if (!mode.extended(s, msgid)) return;
        break;
      default:
        Event("request " + std::to_string(op));
        return;
    }
  }
}

int Usage() {
  std::string text =
      "usage: fakeldap [--addr A] [--password P] [--seed N] [--trickle-ms N] [--value-bytes N] "
      "MODE\nmodes:";
  for (const auto& m : kModes) text += " " + m.first;
  (void)std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* addr = "127.0.0.1";
  const char* password = nullptr;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--addr") == 0) {
      addr = argv[i + 1];
    } else if (std::strcmp(argv[i], "--password") == 0) {
      password = argv[i + 1];
    } else if (std::strcmp(argv[i], "--trickle-ms") == 0) {
      g_trickle_ms = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      g_seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--value-bytes") == 0) {
      g_value_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (i + 1 != argc || kModes.count(argv[i]) == 0) return Usage();
  const Mode& mode = kModes.at(argv[i]);
  (void)signal(SIGPIPE, SIG_IGN);  // a client that went away ends its session, not us

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(389);
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1 ||
      bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd, 8) != 0) {
    std::perror("fakeldap: listen");
    return 1;
  }
  Event("ready");
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each response goes out as it is written: otherwise Nagle's algorithm
    // holds every second one back for the client's delayed acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd, mode, password);
  }
}

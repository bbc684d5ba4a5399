// The seeded modes. "random" answers each search with a mix, drawn from
// --seed, of what a directory may send and what a broken or hostile one
// might; each session starts from the same seed. After answering it
// reports what a correct client must make of the answer:
//
//   answer MSGID entries=N attributed=A cn=HEX|- notices=K stray=S fate=FATE
//
// N entries count, A of them with at least one attribute; cn is the value a
// value search keeps (hex, "-" for none); K responses bear message number 0
// and are handed to the client, S bear other numbers that no request has;
// FATE is "ok" or what the search fails with: "code:N:HEXDIAG",
// "malformed-entry", "eof", "invalid-packet", "malformed-ber" or "broken"
// (anything, as long as the search fails). "noise" sends bytes drawn from
// --seed after a valid bind.
#include <lber.h>
#include <ldap.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fakeldap/session.hpp"
#include "tests/fakeldap/wire.hpp"

namespace tarvik::fakeldap {
namespace {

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
  g_random.seed(g_settings.seed);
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

}  // namespace

Modes RandomModes() {
  return {
      // Bytes from --seed after a valid bind.
      {"noise", {[](Session& s, ber_int_t) {
         g_random.seed(g_settings.seed);
         s.Raw(RandomBytes(64 + Below(64)));
         return false;
       }}},
      {"random", {RandomSearch, nullptr, StartRandomSession}},
  };
}

}  // namespace tarvik::fakeldap

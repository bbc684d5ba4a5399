#include "ldap/walk.hpp"

#include <gtest/gtest.h>
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "ldap/ber_testing.hpp"
#include "ldap/diagnostic.hpp"

namespace tarvik::ldap {
namespace {

// A search entry under msgid with attribute name holding values empty
// values, in one attribute or, with attributes > 1, as that many attributes
// of one value each.
std::string Entry(int msgid, const std::string& name, int values, int attributes = 1) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{it{s{", msgid, LDAP_RES_SEARCH_ENTRY, "cn=x");
  for (int a = 0; a < attributes; ++a) {
    ber_printf(ber, "{s[", name.c_str());
    for (int v = 0; v < values; ++v) ber_printf(ber, "s", "");
    ber_printf(ber, "]}");
  }
  ber_printf(ber, "}}}");
  return Flatten(ber);
}

// A search result done under msgid with controls controls.
std::string Done(int msgid, int controls) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{it{ess}", msgid, LDAP_RES_SEARCH_RESULT, 0, "", "");
  if (controls > 0) {
    ber_printf(ber, "t{", LDAP_TAG_CONTROLS);
    for (int c = 0; c < controls; ++c) ber_printf(ber, "{s}", "1.2.3");
    ber_printf(ber, "}");
  }
  ber_printf(ber, "}");
  return Flatten(ber);
}

// A response of kind op under msgid with code, a matched DN and a
// diagnostic message.
std::string Result(int msgid, ber_tag_t op, int code, const std::string& matched,
                   const std::string& diagnostic) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{it{eoo}}", msgid, op, code, matched.data(), matched.size(), diagnostic.data(),
             diagnostic.size());
  return Flatten(ber);
}

std::string Times(const std::string& one, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += one;
  return out;
}

struct Fed {
  std::size_t before;  // of the last piece fed
  std::string refusal;
  std::size_t offset;  // of the last piece in the stream
};

// The stream fed in pieces of piece bytes.
Fed FeedAll(const std::string& stream, std::size_t piece, int awaited = 2) {
  MessageWalk walk;
  walk.Await(awaited);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    const std::size_t before = walk.Feed(bytes + at, n);
    if (!walk.Refusal().empty()) return {before, walk.Refusal(), at};
  }
  return {stream.size(), "", 0};
}

TEST(MessageWalk, CountsAndCapsInPiecesOfAnySize) {
  const std::string answer = Entry(2, "cn", 3) + Done(2, 1);
  const std::string many_values = Entry(2, "zimbraAccountStatus", kMaxValues + 1);
  const std::string long_name = Entry(2, std::string(100, 'n'), kMaxValues + 1);
  struct Case {
    const char* name;
    std::string stream;
    std::string refusal;
    std::size_t refused_at;  // the refused message's offset in the stream
  } cases[] = {
      {"an answer within every cap",
       Times(answer, 3) + Entry(2, "cn", kMaxValues) + Entry(2, "cn", 1, kMaxAttributes) +
           Done(2, kMaxControls),
       "", 0},
      {"values", answer + many_values, "more than 1024 values of zimbraAccountStatus in one entry",
       answer.size()},
      {"a long name, cut", long_name,
       "more than 1024 values of " + std::string(64, 'n') + "... in one entry", 0},
      {"attributes", answer + Entry(2, "cn", 1, kMaxAttributes + 1),
       "more than 256 attributes in one entry", answer.size()},
      {"controls", answer + Done(2, kMaxControls + 1), "more than 64 controls in one message",
       answer.size()},
      // Sixteen messages that answer no request are taken; the seventeenth
      // is refused, whatever its number and kind.
      {"16 unsolicited", Times(Entry(0, "cn", 1), 8) + Times(Done(7, 0), 8) + answer, "", 0},
      {"17 unsolicited", Times(Entry(0, "cn", 1), 8) + Times(Done(7, 0), 8) + Done(-1, 0),
       "more than 16 unsolicited messages", 8 * Entry(0, "cn", 1).size() + 8 * Done(7, 0).size()},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Fed fed = FeedAll(c.stream, piece);
      EXPECT_EQ(fed.refusal, c.refusal);
      if (!c.refusal.empty()) {
        // What the last piece held before the refused message.
        const std::size_t expected = c.refused_at > fed.offset ? c.refused_at - fed.offset : 0;
        EXPECT_EQ(fed.before, expected);
      }
    }
  }
}

// A result's texts are bounded as they arrive; a long diagnostic message
// on the answer awaited, with a code other than 0, leaves the failure that
// the result reports, its message cut.
TEST(MessageWalk, BoundsTheTextsOfAResult) {
  const std::string answer = Entry(2, "cn", 3);
  const std::string at_bound(kMaxResultText, 'd');
  const std::string over = at_bound + "d";
  const std::string cut = CapDiagnostic(over);
  const std::string too_long = "a diagnostic message over 64 KiB (65537 bytes)";
  struct Case {
    const char* name;
    std::string stream;
    std::string refusal;
    std::optional<int> code;  // of the cut result left, if any
  } cases[] = {
      {"texts at the bound",
       answer + Result(2, LDAP_RES_SEARCH_RESULT, 1, at_bound, at_bound) +
           Result(2, LDAP_RES_BIND, 49, "", at_bound),
       "", std::nullopt},
      {"a long diagnostic, code 49", answer + Result(2, LDAP_RES_BIND, 49, "", over), too_long, 49},
      {"a long diagnostic, code 1", answer + Result(2, LDAP_RES_SEARCH_RESULT, 1, "", over),
       too_long, 1},
      {"a long diagnostic, StartTLS refused", Result(2, LDAP_RES_EXTENDED, 2, "", over), too_long,
       2},
      {"a long diagnostic, code 0", answer + Result(2, LDAP_RES_BIND, 0, "", over), too_long,
       std::nullopt},
      {"a long diagnostic, no request's", answer + Result(0, LDAP_RES_EXTENDED, 52, "", over),
       too_long, std::nullopt},
      {"a long matched DN", answer + Result(2, LDAP_RES_BIND, 49, over, ""),
       "a matched DN over 64 KiB (65537 bytes)", std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MessageWalk walk;
      walk.Await(2);
      const auto* bytes = reinterpret_cast<const unsigned char*>(c.stream.data());
      for (std::size_t at = 0; at < c.stream.size() && walk.Refusal().empty(); at += piece) {
        walk.Feed(bytes + at, std::min(piece, c.stream.size() - at));
      }
      EXPECT_EQ(walk.Refusal(), c.refusal);
      ASSERT_EQ(walk.Cut().has_value(), c.code.has_value());
      if (c.code) {
        EXPECT_EQ(walk.Cut()->code, *c.code);
        EXPECT_EQ(walk.Cut()->diagnostic, cut);
      }
    }
  }
}

// What the walk cannot read is libldap's to refuse: it counts on past an
// element that overruns its message, and stops at framing that is not a
// message.
TEST(MessageWalk, PassesOverWhatItCannotRead) {
  std::string overrun = Entry(2, "cn", 1);
  overrun[overrun.size() - 3] = '\x7f';  // the set of values runs past the message's end
  EXPECT_EQ(FeedAll(overrun + Done(2, 0) + Done(2, kMaxControls + 1), 1).refusal,
            "more than 64 controls in one message");
  EXPECT_EQ(FeedAll("\x31\x03\x02\x01\x02" + Done(2, kMaxControls + 1), 1).refusal, "");
}

}  // namespace
}  // namespace tarvik::ldap

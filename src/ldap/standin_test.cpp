// The directory client against the stand-in server (tests/fakeldap), for
// what a real one will not do on demand: malformed and hostile answers,
// dropped connections, notices, and the requests as they go on the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ldap/ldap.hpp"
#include "tests/fakeldap/server.hpp"
#include "tests/harness/ldapsearch.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::ldap {
namespace {

using testing::ConnectResult;
using testing::CountInto;
using ::testing::ExitedWithCode;
using testing::FakeLdap;
using testing::Search;
using testing::SearchResult;
using testing::ValueInto;

constexpr const char* kBind = testing::Slapd::kBindDN;
constexpr const char* kPassword = testing::Slapd::kPassword;
constexpr const char* kInvalid =
    "error: LDAP Result Code 200 \"Network Error\": Invalid packet format";

class FakeLdapTest : public ::testing::Test {
 protected:
  static std::unique_ptr<Conn> Bound(const FakeLdap& f) {
    ConnectResult r = Connect(f.Addr(), kBind, kPassword);
    EXPECT_EQ(r.err, "");
    return std::move(r.conn);
  }
};

TEST_F(FakeLdapTest, RequestsCarryTheFieldsAndNumbersGiven) {
  FakeLdap f("ok");
  auto c = Bound(f);
  std::int64_t n = 0;
  EXPECT_EQ(CountInto(*c, {&n, "(cn=*)", {"cn"}}).Fault().text, "");
  EXPECT_EQ(n, 2);
  std::string v;
  EXPECT_EQ(ValueInto(*c, {&v, "(cn=*)", {"cn", "zimbraId"}}, "cn").Fault().text, "");
  EXPECT_EQ(v, "two-b");
  c.reset();  // the unbind
  EXPECT_EQ(f.WaitFor("closed"),
            (std::vector<std::string>{
                "bind 1 3 uid=zimbra,cn=admins,cn=zimbra",
                // A count asks the directory to count, non-critically; a
                // value search asks for the entries alone.
                std::string("search 2 base= scope=2 deref=0 size=0 time=0 typesonly=0 "
                            "attrs=cn controls=1.3.6.1.4.1.4203.666.5.18"),
                "search 3 base= scope=2 deref=0 size=0 time=0 typesonly=0 attrs=cn,zimbraId",
                "unbind 4",
                "closed",
            }));
}

TEST_F(FakeLdapTest, EmptyPasswordSendsNothing) {
  FakeLdap f("ok");
  ConnectResult r = Connect(f.Addr(), kBind, "");
  EXPECT_EQ(r.conn, nullptr);
  EXPECT_EQ(r.err,
            "LDAP Result Code 206 \"Empty password not allowed by the client\": "
            "ldap: empty password not allowed by the client");
  EXPECT_EQ(f.WaitFor("closed"), std::vector<std::string>{"closed"});
}

TEST_F(FakeLdapTest, WrongPasswordGivesTheServerDiagnostic) {
  FakeLdap f("ok", {"--password", "right"});
  EXPECT_EQ(ConnectResult(Connect(f.Addr(), kBind, "wrong")).err,
            "LDAP Result Code 49 \"Invalid Credentials\": bad password");
}

TEST_F(FakeLdapTest, LostConnectionMidSearch) {
  FakeLdap f("close-mid-search");
  auto c = Bound(f);
  const Result<SearchResult> o = Search(*c, "(cn=*)", {"cn"});
  EXPECT_EQ(o.Fault().text, "error: unable to read LDAP response packet: EOF");
  EXPECT_FALSE(o.Ok());
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: LDAP Result Code 200 \"Network Error\": ldap: connection closed");
}

TEST_F(FakeLdapTest, ConnectionDroppedWhileIdle) {
  FakeLdap f("close-after-bind");
  auto c = Bound(f);
  f.WaitFor("closed");
  // libldap would only find out by writing the request; the client looks
  // first, and nothing is sent.
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: LDAP Result Code 200 \"Network Error\": ldap: connection closed");
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: LDAP Result Code 200 \"Network Error\": ldap: connection closed");
}

// The stand-ins run in the parent: one started inside the child would
// outlive it and hold its standard error open.
TEST_F(FakeLdapTest, NoticeOfDisconnectionIsLoggedAndDropped) {
  FakeLdap closing("notice-close");
  EXPECT_EXIT(
      {
        auto c = Bound(closing);
        const Result<SearchResult> o = Search(*c, "(cn=*)", {"cn"});
        (void)std::fprintf(stderr, "[%s]\n", o.Fault().text.c_str());
        std::_Exit(0);
      },
      ExitedWithCode(0),
      "^[0-9/]+ [0-9:]+ Received unexpected message 0, false\n"
      "\\[error: unable to read LDAP response packet: EOF\\]\n$");
  FakeLdap going_on("notice-continue", {}, "127.0.0.4");
  EXPECT_EXIT(
      {
        auto c = Bound(going_on);
        std::int64_t n = 0;
        EXPECT_EQ(CountInto(*c, {&n, "(cn=*)", {"cn"}}).Fault().text, "");
        EXPECT_EQ(CountInto(*c, {&n, "(cn=*)", {"cn"}}).Fault().text, "");
        (void)std::fprintf(stderr, "[%lld]\n", static_cast<long long>(n));
        std::_Exit(0);
      },
      ExitedWithCode(0), "Received unexpected message 0, false\n.*\\[2\\]\n$");
  // Both searches went over the one bound connection.
  const std::string search =
      " base= scope=2 deref=0 size=0 time=0 typesonly=0 attrs=cn "
      "controls=1.3.6.1.4.1.4203.666.5.18";
  EXPECT_EQ(going_on.WaitFor("search 3"),
            (std::vector<std::string>{"bind 1 3 uid=zimbra,cn=admins,cn=zimbra",
                                      "search 2" + search, "search 3" + search}));
}

TEST_F(FakeLdapTest, UnknownResultCodeHasAnEmptyName) {
  FakeLdap f("code999");
  auto c = Bound(f);
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: LDAP Result Code 999 \"\": unheard of");
}

TEST_F(FakeLdapTest, GarbageEndsTheConnection) {
  FakeLdap f("garbage");
  auto c = Bound(f);
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: unable to read LDAP response packet: malformed BER data");
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Fault().text,
            "error: LDAP Result Code 200 \"Network Error\": ldap: connection closed");
}

TEST_F(FakeLdapTest, MalformedResponsesFailTheSearch) {
  struct Case {
    const char* mode;
    std::string err;
  } cases[] = {
      {"short-result", kInvalid},
      {"bad-entry",
       "error: LDAP Result Code 200 \"Network Error\": ldap: malformed search result entry"},
      // With a primitive operation, or a response of another kind: libldap
      // takes either for the end of the request, so that waiting for the
      // real one would never end.
      {"primitive-result", kInvalid},
      {"wrong-kind", kInvalid},
      // Framed as BER, but a set and not a message: not the peer's close.
      {"not-a-message", "error: unable to read LDAP response packet: malformed BER data"},
      {"bad-controls", "error: failed to decode child control: decoding error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    FakeLdap f(k.mode);
    auto c = Bound(f);
    const Result<SearchResult> o = Search(*c, "(cn=*)", {"cn"});
    EXPECT_EQ(o.Fault().text, k.err);
    EXPECT_FALSE(o.Ok());
  }
}

TEST_F(FakeLdapTest, MalformedBindResponsesFailTheConnect) {
  for (const char* mode : {"bind-short", "bind-wrong-kind"}) {
    SCOPED_TRACE(mode);
    FakeLdap f(mode);
    ConnectResult r = Connect(f.Addr(), kBind, kPassword);
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(r.err, "LDAP Result Code 200 \"Network Error\": Invalid packet format");
  }
}

// A response with its message number and no operation at all. libldap
// 2.5 never lets go of the request that it answers (a reference to it is
// kept), so each check runs in a child that ends without the leak check.
TEST_F(FakeLdapTest, AResponseWithoutAnOperation) {
  FakeLdap search("no-op");
  EXPECT_EXIT(
      {
        auto c = Bound(search);
        (void)std::fprintf(stderr, "[%s]\n", Search(*c, "(cn=*)", {"cn"}).Fault().text.c_str());
        std::_Exit(0);
      },
      ExitedWithCode(0),
      "^\\[error: LDAP Result Code 200 \"Network Error\": Invalid packet format\\]\n$");
  FakeLdap bind("bind-no-op", {}, "127.0.0.4");
  EXPECT_EXIT(
      {
        (void)std::fprintf(stderr, "[%s]\n",
                           ConnectResult(Connect(bind.Addr(), kBind, kPassword)).err.c_str());
        std::_Exit(0);
      },
      ExitedWithCode(0), "^\\[LDAP Result Code 200 \"Network Error\": Invalid packet format\\]\n$");
}

// Counting needs nothing of an entry, and a value search nothing past the
// attribute it looks for; a malformed entry fails them all the same.
TEST_F(FakeLdapTest, CountAndValueSearchesDecodeWholeEntries) {
  const std::string malformed =
      "error: LDAP Result Code 200 \"Network Error\": ldap: malformed search result entry";
  FakeLdap bad("bad-entry");
  auto counted = Bound(bad);
  std::int64_t n = 0;
  EXPECT_EQ(CountInto(*counted, {&n, "(cn=*)", {"cn"}}).Fault().text, malformed);
  FakeLdap late("bad-after-cn", {}, "127.0.0.4");
  auto valued = Bound(late);
  std::string v;
  EXPECT_EQ(ValueInto(*valued, {&v, "(cn=*)", {"cn"}}, "cn").Fault().text, malformed);
}

TEST_F(FakeLdapTest, AttributeNamesMatchByteForByte) {
  FakeLdap f("upper-cn");
  auto c = Bound(f);
  std::string v = "before";
  EXPECT_EQ(ValueInto(*c, {&v, "(cn=*)", {"cn"}}, "cn").Fault().text, "");
  EXPECT_EQ(v, "lower");
  EXPECT_EQ(ValueInto(*c, {&v, "(cn=*)", {"cn"}}, "CN").Fault().text, "");
  EXPECT_EQ(v, "upper");
  const Result<SearchResult> o = Search(*c, "(cn=*)", {"cn"});
  ASSERT_EQ(o.Value().entries.size(), 2U);
  EXPECT_EQ(o.Value().entries[1].attributes[0].name, "CN");
  EXPECT_EQ(o.Value().entries[1].attributes[1].name, "Cn");
}

TEST_F(FakeLdapTest, ContinuationReferencesAreCollectedNotCounted) {
  FakeLdap f("referral");
  auto c = Bound(f);
  std::int64_t n = 0;
  EXPECT_EQ(CountInto(*c, {&n, "(cn=*)", {"cn"}}).Fault().text, "");
  EXPECT_EQ(n, 2);
  const Result<SearchResult> o = Search(*c, "(cn=*)", {"cn"});
  EXPECT_EQ(o.Value().entries.size(), 2U);
  EXPECT_EQ(o.Value().referrals, (std::vector<std::string>{"ldap://elsewhere.invalid/cn=fake",
                                                           "ldap://elsewhere.invalid/cn=fake"}));
}

// The no-op search control on a count: the directory's count is taken when
// it sent no entry, the entries are counted when it sent them, and what the
// control reports otherwise fails the count as a final result would.
TEST_F(FakeLdapTest, ACountTakesTheDirectorysOwnCount) {
  constexpr const char* kUndecodable = "error: failed to decode child control: decoding error";
  struct Case {
    const char* mode;
    const char* seed;
    std::int64_t count;  // when err is empty
    std::string err;
  } cases[] = {
      {"ok", "1", 2, ""},                 // a server that does not know the control
      {"noop", "1", 2, ""},               // the count alone, no entry
      {"noop-with-entries", "1", 2, ""},  // 2 entries and a control saying 1000
      {"noop-size-limit", "1", 0,
       "error: LDAP Result Code 4 \"Size Limit Exceeded\": counted past the limit"},
      {"noop-bad-value", "0", 0, kUndecodable},  // no value
      {"noop-bad-value", "1", 0, kUndecodable},  // two numbers of three
      {"noop-bad-value", "2", 0, kUndecodable},  // a text
      {"noop-bad-value", "3", 0, kUndecodable},  // a negative count
      {"noop-bad-value", "4", 0, kUndecodable},  // a count that no int holds
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + k.seed);
    FakeLdap f(k.mode, {"--seed", k.seed});
    auto c = Bound(f);
    Result<std::int64_t> n = CountEntries(*c, "(cn=*)", "cn");
    EXPECT_EQ(n.Ok() ? "" : n.Fault().text, k.err);
    if (n.Ok()) {
      EXPECT_EQ(n.Value(), k.count);
    }
    // The connection is still in order for the next request.
    Result<std::optional<std::string>> v = LastValue(*c, "(cn=*)", "cn");
    ASSERT_TRUE(v.Ok()) << v.Fault().text;
    EXPECT_EQ(v.Value(), "two-b");
  }
}

// Only counts carry the control: a value search and the tests' own search
// get the entries from a server that would count.
TEST_F(FakeLdapTest, OnlyCountsAskTheDirectoryToCount) {
  FakeLdap f("noop-size-limit");
  auto c = Bound(f);
  Result<std::optional<std::string>> v = LastValue(*c, "(cn=*)", "cn");
  ASSERT_TRUE(v.Ok()) << v.Fault().text;
  EXPECT_EQ(v.Value(), "two-b");
  EXPECT_EQ(Search(*c, "(cn=*)", {"cn"}).Value().entries.size(), 2U);
  const std::string search = " base= scope=2 deref=0 size=0 time=0 typesonly=0 attrs=cn";
  EXPECT_EQ(f.WaitFor("search 3"),
            (std::vector<std::string>{"bind 1 3 uid=zimbra,cn=admins,cn=zimbra",
                                      "search 2" + search, "search 3" + search}));
}

}  // namespace
}  // namespace tarvik::ldap

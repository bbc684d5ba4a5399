/*
 * Runs the directory client against a real slapd and checks what a caller sees: connections,
 * entries, counts, values and the exact failure texts. The fixture loads kEntries into one server,
 * and the expected counts and orders are read off those entries, so changing one of them can
 * change the outcome of several tests. Searches go through harness helpers that fill a result or a
 * destination variable, which lets a test see whether a failed search left the destination alone.
 * The overlay test starts servers of its own, and the last two tests need none.
 */
#include "ldap/ldap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/ldapsearch.hpp"
#include "tests/harness/noopsrch.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::ldap {
namespace {

using testing::ConnectResult;
using testing::CountInto;
using testing::Entry;
using testing::Search;
using testing::SearchResult;
using testing::Slapd;
using testing::ValueInto;

// Set before main, so before libldap's first call: an account's LDAP
// configuration and environment that would change the requests (a size
// limit of 1, a time limit, alias dereferencing, another server, referral
// chasing, short timeouts) if the client read them. Every test of this
// binary (standin_test.cpp's too) runs with them in force.
const bool kHostileEnvironment = [] {
  // Without TARVIK_SOURCE_DIR the path is relative, so the tests must then be run from the top of
  // the source tree for the file to be found.
  static const std::string kConf =
      std::string(std::getenv("TARVIK_SOURCE_DIR") ? std::getenv("TARVIK_SOURCE_DIR") : ".") +
      "/src/ldap/testdata/hostile-ldap.conf";
  // The last argument makes setenv replace a value that the caller's environment already has.
  setenv("LDAPCONF", kConf.c_str(), 1);
  setenv("LDAPRC", kConf.c_str(), 1);
  // If this limit were read, a search matching two entries, such as the one in
  // SearchReturnsEntriesInOrder, would fail with code 4.
  setenv("LDAPSIZELIMIT", "1", 1);
  setenv("LDAPTIMELIMIT", "1", 1);
  setenv("LDAPDEREF", "always", 1);
  setenv("LDAPURI", "ldap://127.0.0.9/", 1);
  setenv("LDAPBASE", "cn=nowhere", 1);
  setenv("LDAPREFERRALS", "on", 1);
  // The value itself is not read anywhere; initialising the constant is what runs the calls above.
  return true;
}();

constexpr const char* kBind = Slapd::kBindDN;
constexpr const char* kPassword = Slapd::kPassword;
// Its entry in kEntries must carry the same password as kPassword, since Bound sends that one
// whatever the identity.
constexpr const char* kLimited = "uid=limited,cn=admins,cn=zimbra";

// Parents stand before their children, because an entry can be added only under one that exists.
// The order of the two servers and of the twin's two cn values matters as well: the search and
// last-value tests expect exactly that order.
constexpr const char* kEntries = R"(
dn: uid=limited,cn=admins,cn=zimbra
objectClass: account
objectClass: simpleSecurityObject
uid: limited
userPassword: test-password

dn: cn=cos,cn=zimbra
objectClass: organizationalRole
cn: cos

dn: cn=default,cn=cos,cn=zimbra
objectClass: zimbraCOS
cn: default
zimbraId: e00ff1e0-0000-4000-8000-000000000001

dn: cn=defaultExternal,cn=cos,cn=zimbra
objectClass: zimbraCOS
cn: defaultExternal
zimbraId: e00ff1e0-0000-4000-8000-000000000002

dn: cn=servers,cn=zimbra
objectClass: organizationalRole
cn: servers

dn: cn=mail.example.test,cn=servers,cn=zimbra
objectClass: zimbraServer
cn: mail.example.test
zimbraId: e00ff1e0-0000-4000-8000-000000000003
zimbraServiceEnabled: mailbox
zimbraServiceEnabled: mta

dn: cn=twin,cn=servers,cn=zimbra
objectClass: zimbraServer
cn: twin
cn: twin-second
zimbraId: e00ff1e0-0000-4000-8000-000000000004
zimbraServiceEnabled: mailbox

dn: dc=test
objectClass: dcObject
objectClass: organization
objectClass: zimbraDomain
objectClass: amavisAccount
dc: test
o: test
zimbraDomainName: test
zimbraDomainType: local
zimbraId: e00ff1e0-0000-4000-8000-000000000005

dn: dc=example,dc=test
objectClass: dcObject
objectClass: organization
objectClass: zimbraDomain
objectClass: amavisAccount
dc: example
o: example.test
zimbraDomainName: example.test
zimbraDomainType: local
zimbraId: e00ff1e0-0000-4000-8000-000000000006

dn: dc=alias,dc=test
objectClass: dcObject
objectClass: organization
objectClass: zimbraDomain
objectClass: amavisAccount
dc: alias
o: alias.test
zimbraDomainName: alias.test
zimbraDomainType: alias
zimbraId: e00ff1e0-0000-4000-8000-000000000007

dn: ou=people,dc=example,dc=test
objectClass: organizationalUnit
ou: people

dn: uid=alice,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
objectClass: zimbraAccount
objectClass: amavisAccount
uid: alice
cn: alice
sn: alice
zimbraId: e00ff1e0-0000-4000-8000-000000000008
zimbraMailHost: mail.example.test
zimbraMailDeliveryAddress: alice@example.test
zimbraAccountStatus: active

dn: uid=bob,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
objectClass: zimbraAccount
objectClass: amavisAccount
uid: bob
cn: bob
sn: bob
zimbraId: e00ff1e0-0000-4000-8000-000000000009
zimbraMailHost: mail.example.test
zimbraMailDeliveryAddress: bob@example.test
zimbraAccountStatus: locked

dn: uid=admin,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
objectClass: zimbraAccount
objectClass: amavisAccount
uid: admin
cn: admin
sn: admin
zimbraId: e00ff1e0-0000-4000-8000-000000000010
zimbraMailHost: mail.example.test
zimbraMailDeliveryAddress: admin@example.test
zimbraAccountStatus: active
zimbraIsAdminAccount: TRUE
zimbraIsSystemAccount: TRUE

dn: uid=room,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
objectClass: zimbraAccount
objectClass: amavisAccount
objectClass: zimbraCalendarResource
uid: room
cn: room
sn: room
displayName: room
zimbraId: e00ff1e0-0000-4000-8000-000000000011
zimbraMailHost: mail.example.test
zimbraMailDeliveryAddress: room@example.test
zimbraAccountStatus: active
zimbraAccountCalendarUserType: RESOURCE
zimbraCalResType: Location
)";

// The identity kLimited gets at most one entry per search.
constexpr const char* kLimits = "limits dn.exact=\"uid=limited,cn=admins,cn=zimbra\" size=1\n";

// Four entries are accounts on this host: alice, bob, admin and room. The admin is marked as a
// system account and drops out, which leaves 3. The others have neither of the negated attributes
// and so pass both negations.
constexpr const char* kAccounts =
    "(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))"
    "(!(zimbraIsSystemResource=TRUE))(zimbraMailHost=mail.example.test))";

// One real directory for the whole suite; each test binds its own
// connection, and death tests open theirs inside the child.
class SlapdTest : public ::testing::Test {
 protected:
  // The server is shared, so a test must not change the directory: later tests would see the
  // change.
  static void SetUpTestSuite() { slapd_ = new Slapd(kEntries, kLimits); }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }

  // The check is an EXPECT because gtest's ASSERT macros work only in functions that return void.
  // A failed connect is thus recorded here, and the test goes on with a null pointer.
  static std::unique_ptr<Conn> Bound(const char* who = kBind) {
    ConnectResult r = Connect("127.0.0.1", who, kPassword);
    EXPECT_EQ(r.err, "");
    return std::move(r.conn);
  }

  static Slapd* slapd_;
};
Slapd* SlapdTest::slapd_ = nullptr;

TEST_F(SlapdTest, ConnectBinds) {
  ConnectResult r = Connect("127.0.0.1", kBind, kPassword);
  EXPECT_EQ(r.err, "");
  ASSERT_NE(r.conn, nullptr);
  r.conn.reset();
}

TEST_F(SlapdTest, EmptyHostIsTheLocalMachine) {
  // Dial turns the empty host into "localhost". Where that name gives ::1 first and nothing
  // listens there, Dial goes on to the next address.
  ConnectResult r = Connect("", kBind, kPassword);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.conn, nullptr);
}

// The empty password has to fail in the client: a simple bind with a name but no password is an
// unauthenticated bind, which a server may answer with success although nothing was proved.
TEST_F(SlapdTest, ConnectFailures) {
  struct Case {
    // A std::string rather than a C string, because one host holds a NUL byte in its middle.
    std::string host;
    const char* dn;
    const char* password;
    // The whole failure text or, when it ends in a space, only its beginning, with whatever
    // follows left unchecked.
    std::string err;
    // What a caller tells the failure by.
    Failure::Kind kind;
    // 49 is the server's own result code; 200 and 206 are given by the client without a result
    // from the server.
    int code;
  } cases[] = {
      {"127.0.0.1", kBind, "wrong",
       "LDAP Result Code 49 \"Invalid Credentials\": ", Failure::Kind::kLdap, 49},
      {"127.0.0.1", "uid=nobody,cn=zimbra", kPassword,
       "LDAP Result Code 49 \"Invalid Credentials\": ", Failure::Kind::kLdap, 49},
      {"127.0.0.1", kBind, "",
       "LDAP Result Code 206 \"Empty password not allowed by the client\": "
       "ldap: empty password not allowed by the client",
       Failure::Kind::kLdap, 206},
      {"127.0.0.3", kBind, kPassword,
       "LDAP Result Code 200 \"Network Error\": cannot connect to 127.0.0.3 port 389: "
       "connection refused",
       Failure::Kind::kUnreachable, 200},
      {"nosuch.invalid", kBind, kPassword,
       "LDAP Result Code 200 \"Network Error\": cannot connect to nosuch.invalid port 389: "
       "cannot resolve the name: ",
       Failure::Kind::kUnresolved, 200},
      {std::string("a\0b", 3), kBind, kPassword,
       "LDAP Result Code 200 \"Network Error\": invalid URL \"ldap://a\\x00b:389\": ",
       Failure::Kind::kLdap, 200},
      {"[::1", kBind, kPassword,
       "LDAP Result Code 200 \"Network Error\": invalid URL \"ldap://[::1:389\": ",
       Failure::Kind::kLdap, 200},
  };
  for (const Case& c : cases) {
    // Several cases share a host, so the password is needed to tell them apart.
    SCOPED_TRACE(c.host + " " + c.password);
    ConnectResult r = Connect(c.host, c.dn, c.password);
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.code, c.code);
    // The comparison of beginnings above would pass with extra text at the end, so a complete
    // expectation is compared in full too.
    if (c.err.back() != ' ') {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(SlapdTest, ConnectLeavesNoLdapNoInitBehind) {
  // Starts from a known state, as the variable may be set where the tests are run. libldap skips
  // its configuration files and environment when it finds LDAPNOINIT.
  unsetenv("LDAPNOINIT");
  Bound();
  EXPECT_EQ(std::getenv("LDAPNOINIT"), nullptr);
  // The second half: a value that was there before must come back as it was, not merely be
  // removed.
  setenv("LDAPNOINIT", "as-before", 1);
  Bound();
  EXPECT_STREQ(std::getenv("LDAPNOINIT"), "as-before");
  // The environment belongs to the whole process, so the tests that follow would otherwise inherit
  // the value.
  unsetenv("LDAPNOINIT");
}

TEST_F(SlapdTest, SearchReturnsEntriesInOrder) {
  auto c = Bound();
  // LDAP promises no order among entries; the one expected here is the order in which kEntries
  // lists them.
  const Result<SearchResult> o = Search(*c, "(objectClass=zimbraServer)", {"cn"});
  // Fault() is read on success too, where its text is empty. Comparing the text makes a failing
  // test print the reason.
  ASSERT_EQ(o.Fault().text, "");
  ASSERT_EQ(o.Value().entries.size(), 2U);
  const Entry& first = o.Value().entries[0];
  EXPECT_EQ(first.dn, "cn=mail.example.test,cn=servers,cn=zimbra");
  // The entry also has objectClass, zimbraId and more; only the attribute asked for may arrive.
  ASSERT_EQ(first.attributes.size(), 1U);
  EXPECT_EQ(first.attributes[0].name, "cn");
  EXPECT_EQ(first.attributes[0].values, std::vector<std::string>{"mail.example.test"});
  const Entry& second = o.Value().entries[1];
  EXPECT_EQ(second.dn, "cn=twin,cn=servers,cn=zimbra");
  EXPECT_EQ(second.attributes[0].values, (std::vector<std::string>{"twin", "twin-second"}));
}

TEST_F(SlapdTest, SearchWithoutAttributesGetsAllUserAttributes) {
  auto c = Bound();
  const Result<SearchResult> o = Search(*c, "(cn=cos)", {});
  ASSERT_EQ(o.Fault().text, "");
  ASSERT_EQ(o.Value().entries.size(), 1U);
  std::vector<std::string> names;
  for (const auto& a : o.Value().entries[0].attributes) names.push_back(a.name);
  // slapd also keeps operational attributes such as entryUUID in each entry. An empty list does
  // not ask for those, so only what kEntries gives this entry is expected.
  EXPECT_EQ(names, (std::vector<std::string>{"objectClass", "cn"}));
}

TEST_F(SlapdTest, CountEntriesCounts) {
  // Attribute names and these values match without regard to case, hence the rows in odd spelling.
  // The third account filter finds alice, admin and room, since bob is locked. In the last row the
  // escaped asterisk is a literal character that no cn has; unescaped, it would match every entry
  // with a cn.
  struct Case {
    std::string filter;
    std::int64_t count;
  } cases[] = {
      {"(&(objectClass=zimbraCos))", 2},
      {"(&(objectClass=zimbraDomain)(zimbraDomainType=local))", 2},
      {"(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", 1},
      {kAccounts, 3},
      {"(&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)"
       "(zimbraMailHost=mail.example.test))",
       1},
      {"(&(objectclass=zimbraaccount)(zimbramailhost=MAIL.EXAMPLE.TEST)"
       "(zimbraaccountstatus=ACTIVE))",
       3},
      {"(&(objectClass=zimbraServer)(cn=mail.example.test)(zimbraServiceEnabled=ldap))", 0},
      {"(&(objectClass=zimbraServer)(cn=)(zimbraServiceEnabled=ldap))", 0},
      {"(cn=" + EscapeFilterValue("*") + ")", 0},
  };
  // All filters share one connection, so a search that left part of its answer unread could
  // disturb the next.
  auto c = Bound();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    // No count can be -1, so a destination that was never written shows even where 0 is expected.
    std::int64_t dest = -1;
    EXPECT_EQ(CountInto(*c, {&dest, k.filter, {"cn"}}).Fault().text, "");
    EXPECT_EQ(dest, k.count);
  }
}

TEST_F(SlapdTest, LastValueKeepsTheLastValueOfTheLastEntry) {
  auto c = Bound();
  std::string dest = "before";
  EXPECT_EQ(
      ValueInto(*c, {&dest, "(&(objectClass=zimbraServer)(zimbraServiceEnabled=mailbox))", {"cn"}},
                "cn")
          .Fault()
          .text,
      "");
  // Both servers offer mailbox. The twin comes last, and "twin-second" is the last of its two
  // values.
  EXPECT_EQ(dest, "twin-second");

  dest = "before";
  EXPECT_EQ(
      ValueInto(*c, {&dest, "(&(objectClass=zimbraServer)(zimbraServiceEnabled=mta))", {"cn"}},
                "cn")
          .Fault()
          .text,
      "");
  // Only mail.example.test offers mta, so its single cn is the answer.
  EXPECT_EQ(dest, "mail.example.test");

  dest = "untouched";
  EXPECT_EQ(
      ValueInto(*c, {&dest, "(&(objectClass=zimbraServer)(zimbraServiceEnabled=ldap))", {"cn"}},
                "cn")
          .Fault()
          .text,
      "");
  // Nothing matched, so there is no value, and the destination must not be emptied.
  EXPECT_EQ(dest, "untouched");

  // Entries that match but lack the attribute leave it as well.
  EXPECT_EQ(ValueInto(*c, {&dest, "(objectClass=zimbraCOS)", {"objectClass"}}, "cn").Fault().text,
            "");
  // Both entries do have a cn, but the search asks for objectClass alone, so none arrives.
  EXPECT_EQ(dest, "untouched");
}

TEST_F(SlapdTest, ServerResultCodeFailsTheSearchAndDropsItsEntries) {
  auto c = Bound(kLimited);
  // Two entries match and the limit is one, so the search ends with code 4. An entry that came
  // before that code must not pass for a result.
  const Result<SearchResult> o = Search(*c, "(objectClass=zimbraCOS)", {"cn"});
  EXPECT_EQ(o.Fault().text, "error: LDAP Result Code 4 \"Size Limit Exceeded\": ");
  EXPECT_FALSE(o.Ok());
}

TEST_F(SlapdTest, FailedCountOrValueSearchFailsWithTheCode) {
  auto c = Bound(kLimited);
  std::int64_t n = -1;
  EXPECT_EQ(CountInto(*c, {&n, "(objectClass=zimbraCOS)", {"cn"}}).Fault().text,
            "error: LDAP Result Code 4 \"Size Limit Exceeded\": ");
  // Still -1 rather than 1: a partial count must not reach the caller.
  EXPECT_EQ(n, -1);
  std::string v = "before";
  EXPECT_EQ(ValueInto(*c, {&v, "(objectClass=zimbraCOS)", {"cn"}}, "cn").Fault().text,
            "error: LDAP Result Code 4 \"Size Limit Exceeded\": ");
  EXPECT_EQ(v, "before");
}

// CheckFilter names the fault in the first eight cases. The last four have balanced parentheses
// and pass it, so they get the general "malformed filter". In "(cn=a)(cn=b)" the depth is back at
// 0 after the sixth byte, and the remaining "(cn=b)" is quoted as the extra text.
TEST_F(SlapdTest, BadFiltersAreNotSent) {
  const std::string prefix = "error: LDAP Result Code 201 \"Filter Compile Error\": ldap: ";
  struct Case {
    // Holds its length, which the NUL case needs: as a C string it would end at "(cn=a" and show a
    // different fault.
    std::string filter;
    std::string description;
  } cases[] = {
      {"", "filter does not start with an '('"},
      {"objectClass=*", "filter does not start with an '('"},
      {" (cn=a)", "filter does not start with an '('"},
      {"(cn=a", "unexpected end of filter"},
      {"(&(cn=a)(cn=b)", "unexpected end of filter"},
      {"(cn=a))", "finished compiling filter with extra at end: )"},
      {"(cn=a)(cn=b)", "finished compiling filter with extra at end: (cn=b)"},
      {std::string("(cn=a\0b)", 8), "filter holds a NUL byte"},
      {"(cn)", "malformed filter"},
      {"(cn=a\\zz)", "malformed filter"},
      {"(!(a=b)(c=d))", "malformed filter"},
      {"((cn=a))", "malformed filter"},
  };
  auto c = Bound();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.filter);
    EXPECT_EQ(Search(*c, k.filter, {"cn"}).Fault().text, prefix + k.description);
  }
  // The connection is as good as before.
  EXPECT_EQ(Search(*c, "(cn=default)", {"cn"}).Fault().text, "");
}

// The noopsrch overlay's own edge under a size limit: it reports code 4
// already when the matches reach the limit, where a plain search of as many
// entries succeeds. The probe's identity has no size limit on a Zimbra
// directory, so its counts do not meet this.
TEST(SlapdOverlay, ASizeLimitThatTheMatchesReach) {
  const testing::Module m = testing::NoopsrchModule();
  // Skipping leaves the whole test, the plain cases included, as they serve only for comparison
  // with the overlay.
  if (m.path.empty()) GTEST_SKIP() << m.why_not;
  const std::string size_limit = "error: LDAP Result Code 4 \"Size Limit Exceeded\": ";
  struct Case {
    bool overlay;
    const char* filter;
    std::string got;  // the count, or the failure
  } cases[] = {
      {false, "(cn=twin)", "1"},
      {true, "(cn=twin)", size_limit},
      {false, "(objectClass=zimbraCOS)", size_limit},
      {true, "(objectClass=zimbraCOS)", size_limit},
      {false, "(cn=nobody)", "0"},
      {true, "(cn=nobody)", "0"},
  };
  for (bool overlay : {false, true}) {
    // Connect goes to port 389, so the two servers cannot run side by side: each is destroyed at
    // the end of its pass, after the connection declared below it. The shared server of SlapdTest
    // is already down, because gtest tears down one suite before it starts the next; this test
    // therefore has to stay outside that fixture.
    const Slapd slapd(kEntries, kLimits,
                      overlay ? testing::NoopsrchOptions(m.path) : std::vector<std::string>{});
    ConnectResult r = Connect("127.0.0.1", kLimited, kPassword);
    ASSERT_EQ(r.err, "");
    for (const Case& k : cases) {
      // Each row holds for one kind of server only; the other pass runs it.
      if (k.overlay != overlay) continue;
      SCOPED_TRACE(std::string(k.filter) + (overlay ? " with the overlay" : " plain"));
      Result<std::int64_t> n = CountEntries(*r.conn, k.filter, "cn");
      EXPECT_EQ(n.Ok() ? std::to_string(n.Value()) : n.Fault().text, k.got);
    }
  }
}

// Bytes are replaced in a single pass, so the backslash of a new "\2a" is not escaped again. The
// row "*)(uid=*" would, unescaped, close its condition and open another; escaped, it stays one
// value. Bytes outside ASCII and the equals sign go through unchanged.
TEST(EscapeFilterValue, EscapesTheFiveSpecialBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"mail.example.test", "mail.example.test"},
      {"*", "\\2a"},
      {"(x)", "\\28x\\29"},
      {"a\\b", "a\\5cb"},
      {std::string("a\0b", 3), "a\\00b"},
      {"*)(uid=*", "\\2a\\29\\28uid=\\2a"},
      {"é=ü", "é=ü"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
}

TEST(ResultCodeName, Table) {
  // The table has gaps: 9, 999 and -1 have no name and must give an empty string, while 200 and
  // 206 are the client's own codes and are named like the rest.
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "Success"},
      {4, "Size Limit Exceeded"},
      {49, "Invalid Credentials"},
      {76, "Failed because of a problem related to the virtual list view"},
      {123, "Authorization Denied"},
      {200, "Network Error"},
      {206, "Empty password not allowed by the client"},
      {4096, "Refresh Required"},
      {9, ""},
      {999, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultCodeName(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace tarvik::ldap

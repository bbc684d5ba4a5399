// tarvik -hourly against directories that go quiet or announce too much:
// a wait without a byte ends at the silence bound (shortened here through
// limits::kLdapSilenceVariable), a slow but steady answer does not, and a
// message over the size cap fails before it is allocated, so the run's peak
// memory stays small.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakeldap/server.hpp"

namespace tarvik::testing {
namespace {

constexpr const char* kPassword = "bounds-Pa55word-41d2";
constexpr const char* kSilenceMs = "500";
constexpr long kMaxRssKib = 64L * 1024;

// tarvik -hourly against server with the silence bound shortened.
Outcome RunAgainst(const FakeLdap& server) {
  WriteConfigFor(server.Addr(), kPassword);
  return RunTarvik({"-hourly"}, {std::string(limits::kLdapSilenceVariable) + "=" + kSilenceMs});
}

const std::string kTimeout =
    "LDAP Result Code 85 \"LDAP timeout while waiting for a response from the server\": "
    "no answer from 127.0.0.2 port 389 within 0.5 seconds";
const std::string kBadBer = "unable to read LDAP response packet: malformed BER data";

struct Case {
  const char* mode;
  std::string fatal;
};

TEST(Bounds, QuietOrOversizedDirectories) {
  const Case cases[] = {
      // Takes the connection and the bind, never answers.
      {"silent", kTimeout},
      // Answers the bind, never the search.
      {"silent-search", "error: " + kTimeout},
      // Announce 2 GiB, and an entry with a 1 GiB value: refused at the
      // length, before anything is allocated for the message.
      {"oversized", "error: " + kBadBer},
      {"huge-value", "error: " + kBadBer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeLdap server(c.mode);
    const Outcome o = RunAgainst(server);
    std::printf("%-14s %5.2f s, peak RSS %ld KiB\n", c.mode, o.seconds, o.max_rss_kib);
    EXPECT_LT(o.max_rss_kib, kMaxRssKib);
    EXPECT_EQ(o.err.find(kPassword), std::string::npos);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal);
  }
}

// A directory that sends a byte now and then is not silent: the probe waits
// for it (the scheduler's own limits end such a run), and reads the answer.
TEST(Bounds, TrickledAnswerOutlastsTheBoundManyTimes) {
  FakeLdap server("trickle");
  const Outcome o = RunAgainst(server);
  std::printf("trickle %.2f s, peak RSS %ld KiB\n", o.seconds, o.max_rss_kib);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("{\"flux_zimbra\":", 0), 0u) << o.out;
  EXPECT_EQ(o.err, "");
  server.WaitFor("trickled");
  // The one answer took many times the bound.
  EXPECT_GT(o.seconds, 4 * 0.5);
}

}  // namespace
}  // namespace tarvik::testing

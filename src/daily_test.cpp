/*
 * Checks the daily report's two inputs without running the tools: suite answers are decoded into a
 * SuiteAnswer, and release text goes through ParseRelease or ReadRelease. Whole records are mostly
 * compared by their JSON encoding, so a change in a field no case names still shows. Applied drops
 * decode errors as the report does, while Problem exposes them, which tells a skipped member from
 * an accepted one. The sample answers overlap at dataPath and MvCandor, and the merge checks rely
 * on that.
 */
#include "daily.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "tests/harness/dated.hpp"
#include "tests/harness/records.hpp"

namespace tarvik {
namespace {

// The failure text of a decode, "" when it succeeded.
template <class R>
std::string Problem(std::string_view in, R& record) {
  // A non-empty text does not mean an untouched record: after a member of the wrong kind the
  // others are still decoded, so callers check both.
  return json::Decode(in, record).Fault().text;
}

// The three answers applied in turn, as the daily report applies each one
// as it comes in.
SuiteAnswer Applied(std::string_view version, std::string_view licence, std::string_view backup) {
  SuiteAnswer envelope;
  // The envelope is not reset between answers, so the argument order decides which value survives.
  for (const std::string_view answer : {version, licence, backup}) ApplyAnswer(envelope, answer);
  return envelope;
}

// The daily record with every field at its initial value, written out by
// hand from the record's layout: all 32 suite members, nine modules (three
// members for MvDelvan and Kestovar), 22 scan and 8 purge statistics.
const std::string kEmptyDaily =
    R"({"flux_zimbra":{)"
    R"("flux_zimbra_store":{"system":"","version":"","edition":"","patch":""},)"
    R"("flux_zimbra_morvane":{)" +
    std::string(tarvik::testing::kEmptySuite) + "}}}";

// Answers shaped like the suite's, pretty-printed as the tool prints them.
const std::string kVersionAnswer = R"({
  "ok": true,
  "response": {
    "morvane_version": "4.1.2",
    "morvane_commit": "a1b2c3d",
    "qvel_version": "2.0.7",
    "qvel_commit": "e4f5a6b",
    "dataPath": "/opt/version/path"
  }
})";

// Quantities are strings while accountCount is a number, and the decoder does not convert between
// the two. MvCandor is unlicensed here, which makes the backup answer's override visible.
const std::string kLicenceAnswer = R"({
  "ok": true,
  "response": {
    "dateStart": 1700000000000,
    "dateEnd": 1800000000000,
    "expired": false,
    "type": "regular",
    "customer": "Example Customer",
    "reseller": "Example Reseller",
    "company": "Example Ltd",
    "order_id": "ORD-42",
    "accountCount": 1500,
    "licensedUsers": "2000",
    "notYetValid": false,
    "isWithinGraceInterval": true,
    "teamchatActiveCount": 12,
    "teamchatBasicActive": true,
    "modules": {
      "MvArden": {"quantity": "2000", "licensed": true},
      "MvBrisel": {"quantity": "2000", "licensed": true},
      "MvCandor": {"quantity": "100", "licensed": false},
      "MvDelvan": {"quantity": "2000", "licensed": true, "enabledOnNE": true},
      "Kestovar": {"quantity": "50", "licensed": true, "enabledOnNE": false},
      "MvFennik": {"quantity": "2000", "licensed": true},
      "MvGorse": {"quantity": "0", "licensed": false},
      "MvHallow": {"quantity": "2000", "licensed": true},
      "MvIlex": {"quantity": "7", "licensed": true}
    },
    "serverID": "srv-0001",
    "canRemoveChatBrand": true
  }
})";

// The space figures need 64-bit fields: 107374182400 is 100 GiB. Scan and purge share key names
// but differ in value, 99 against 11 items, so a mix-up would show.
const std::string kBackupAnswer = R"({
  "ok": true,
  "response": {
    "exists": true,
    "readable": true,
    "valid": true,
    "empty": false,
    "lockok": true,
    "writable": true,
    "availableSpaceForBlobs": 107374182400,
    "availableSpaceForMetadata": 53687091200,
    "caseSensitive": true,
    "modules": {"MvCandor": {"licensed": true}},
    "backupStat": {
      "scan": {"firstScan": 1600000000000, "firstMoRvaneBuild": "b1", "numCheckedItems": 99,
               "numCheckedAccounts": 5, "itemsPerSecond": 120, "lastMoRvaneVersion": "4.1.2"},
      "purge": {"numCheckedItems": 11, "numCheckedAccounts": 3, "itemsPerSecond": 40,
                "numPurgedDigests": 8}
    },
    "dataPath": "/opt/zimbra/backup"
  }
})";

TEST(Daily, EmptyRecordWritesEveryField) {
  // Pins member names, their order and the initial values at once; a field added to the output
  // fails here until the expected text follows.
  EXPECT_EQ(json::Encode(DailyRecord{}), kEmptyDaily);
}

TEST(Daily, UndecodableAnswersLeaveTheSuiteBlockEmpty) {
  // Each row is one set of three answers. The third row spoils good framing with trailing text,
  // two values in one text, and an array around the object. The last row is valid JSON whose
  // response is a string, whose top level is null, or which has no members.
  for (const auto& answers : std::vector<std::array<std::string, 3>>{
           {"", "", ""},
           {"not json", "Error: cannot connect\n", "\n"},
           {kVersionAnswer + "\nwarning: slow\n", "{} {}", "[" + kBackupAnswer + "]"},
           {R"({"ok":true,"response":"no such module"})", "null", "{}"},
       }) {
    const SuiteAnswer envelope = Applied(answers[0], answers[1], answers[2]);
    DailyRecord daily;
    // Only the response is carried over, so the ok flag that the last row sets does not disturb
    // the comparison.
    daily.flux_zimbra.flux_zimbra_morvane = envelope.response;
    EXPECT_EQ(json::Encode(daily), kEmptyDaily) << answers[0];
  }
}

TEST(Daily, LaterAnswersWinMemberByMember) {
  const SuiteAnswer envelope = Applied(kVersionAnswer, kLicenceAnswer, kBackupAnswer);
  const SuiteReport& r = envelope.response;
  EXPECT_TRUE(envelope.ok);
  EXPECT_EQ(r.morvane_version, "4.1.2");
  EXPECT_EQ(r.qvel_commit, "e4f5a6b");
  EXPECT_EQ(r.date_end, 1800000000000);
  EXPECT_EQ(r.order_id, "ORD-42");
  EXPECT_EQ(r.account_count, 1500);
  EXPECT_TRUE(r.is_within_grace_interval);
  EXPECT_EQ(r.server_id, "srv-0001");
  EXPECT_EQ(r.available_space_for_blobs, 107374182400);
  // Both the version and the backup answer carry dataPath.
  EXPECT_EQ(r.data_path, "/opt/zimbra/backup");
  // The backup answer names one member of one module; all else stays.
  EXPECT_EQ(r.modules.mv_candor.quantity, "100");
  // The licence answer said false, so only the backup answer can have produced this.
  EXPECT_TRUE(r.modules.mv_candor.licensed);
  EXPECT_EQ(r.modules.mv_ilex.quantity, "7");
  EXPECT_TRUE(r.modules.mv_delvan.enabled_on_ne);
  EXPECT_EQ(r.modules.kestovar.quantity, "50");
  // The same keys under scan and purge land in their own objects.
  EXPECT_EQ(r.backup_stat.scan.num_checked_items, 99);
  EXPECT_EQ(r.backup_stat.purge.num_checked_items, 11);
  EXPECT_EQ(r.backup_stat.scan.items_per_second, 120);
  EXPECT_EQ(r.backup_stat.purge.items_per_second, 40);
  EXPECT_EQ(r.backup_stat.scan.first_morvane_build, "b1");

  // Three answers: A, then B with one module's members, then only that
  // module's licensed flag.
  const SuiteAnswer merged = Applied(R"({"response":{"morvane_version":"A"}})",
                                     R"({"response":{"morvane_version":"B",)"
                                     R"("modules":{"MvArden":{"quantity":"10","licensed":true}}}})",
                                     R"({"response":{"modules":{"MvArden":{"licensed":false}}}})");
  // The third answer omits the version, and absence is not a reset. Quantity keeps "10" from the
  // second answer while licensed goes from true to false, so a later false overwrites too.
  EXPECT_EQ(merged.response.morvane_version, "B");
  EXPECT_EQ(merged.response.modules.mv_arden.quantity, "10");
  EXPECT_FALSE(merged.response.modules.mv_arden.licensed);
}

TEST(Daily, EnvelopeOkAndResponse) {
  struct Case {
    std::string answer;
    bool ok;
    std::string type;
    bool kind_error;
  };
  // A null response is accepted and leaves the seed, while a string or an array leaves it with a
  // kind error. A bad "ok" costs only itself: the response after it still decodes to "x". A type
  // inside "error" or at the top level is an unknown member and is ignored without a fault.
  for (const auto& c : std::vector<Case>{
           {R"({"ok":false,"response":{"type":"trial"}})", false, "trial", false},
           {R"({"ok":true})", true, "seed", false},
           {R"({"ok":true,"response":null})", true, "seed", false},
           {R"({"ok":false,"response":"module backup is not installed"})", false, "seed", true},
           {R"({"ok":true,"response":["type","x"]})", true, "seed", true},
           {R"({"ok":"yes","response":{"type":"x"}})", false, "x", true},
           {R"({"error":{"type":"x"},"type":"y","response":{}})", false, "seed", false},
           {R"({"OK":true,"Response":{"TYPE":"folded"}})", true, "folded", false},
       }) {
    SuiteAnswer envelope;
    // A non-empty start tells a member left alone from one reset to empty.
    envelope.response.type = "seed";
    const std::string err = Problem(c.answer, envelope);
    EXPECT_EQ(envelope.ok, c.ok) << c.answer;
    EXPECT_EQ(envelope.response.type, c.type) << c.answer;
    EXPECT_EQ(!err.empty(), c.kind_error) << c.answer << ": " << err;
  }
}

// An envelope filled by the three sample answers, for cases that must show
// exactly what changed and what did not.
SuiteAnswer Filled() {
  return Applied(kVersionAnswer, kLicenceAnswer, kBackupAnswer);
}

// The s suffix keeps the full length of literals with a NUL in them; converting from a plain char
// pointer would stop there and lose the rest.
TEST(Daily, InvalidAnswersChangeNothing) {
  using namespace std::string_literals;
  const std::string before = json::Encode(Filled());
  // Several answers open with a usable object and go wrong only later: trailing log text, a second
  // object, a missing last brace, a NUL with text behind it. Nothing may change even then, so
  // members must not be stored for good before the whole text has proved valid.
  for (const std::string& answer : {
           ""s,
           "   \n"s,
           "Error: the suite is not running\n"s,
           R"({"ok":false,"response":{"type":"x"}})"
           "\nWARN: licence expires in 3 days\n"s,
           R"({"response":{"type":"x"}}{"response":{"type":"y"}})"s,
           "WARN: slow\n"
           R"({"response":{"type":"x"}})"s,
           R"({"response":{"type":"x"})"s,
           "{\"response\":{\"type\":\"x\"}}\0trailing"s,
           "{\"response\":{\"type\":\"x\0\"}}"s,
           "\xEF\xBB\xBF{\"response\":{\"type\":\"x\"}}"s,
       }) {
    // Built afresh for each answer, so that one round cannot hide or cause a difference in the
    // next.
    SuiteAnswer envelope = Filled();
    const std::string err = Problem(answer, envelope);
    EXPECT_TRUE(err.starts_with("invalid JSON")) << ::testing::PrintToString(answer) << ": " << err;
    EXPECT_EQ(json::Encode(envelope), before) << ::testing::PrintToString(answer);
  }
}

TEST(Daily, WrongKindsAreSkippedFieldByField) {
  // Each reader turns its field into text so that numbers and strings share one want column. None
  // captures anything, which lets the unary plus in the rows convert it to the function pointer in
  // Row.
  auto account_count = [](const SuiteReport& r) { return std::to_string(r.account_count); };
  auto scan_rate = [](const SuiteReport& r) {
    return std::to_string(r.backup_stat.scan.items_per_second);
  };
  auto purge_rate = [](const SuiteReport& r) {
    return std::to_string(r.backup_stat.purge.items_per_second);
  };
  auto quantity = [](const SuiteReport& r) { return r.modules.mv_arden.quantity; };
  struct Row {
    std::string member;
    std::string want;
    std::string (*read)(const SuiteReport&);
    bool kind_error;
  };
  // Integer fields accept integer notation only: 2.0 and 1e3 are whole numbers and still refused.
  // The range is signed 64-bit, so 9223372036854775807 is kept and one more is a kind error, and
  // likewise at the negative end. A refused value leaves the field at its initial 0 or empty
  // string; it is neither wrapped nor rounded.
  const std::vector<Row> rows = {
      {R"("accountCount":"1500")", "0", +account_count, true},
      {R"("accountCount":true)", "0", +account_count, true},
      {R"("accountCount":2.0)", "0", +account_count, true},
      {R"("accountCount":1e3)", "0", +account_count, true},
      {R"("accountCount":12.5)", "0", +account_count, true},
      {R"("accountCount":9223372036854775808)", "0", +account_count, true},
      {R"("accountCount":-9223372036854775809)", "0", +account_count, true},
      {R"("accountCount":9223372036854775807)", "9223372036854775807", +account_count, false},
      {R"("accountCount":-9223372036854775808)", "-9223372036854775808", +account_count, false},
      {R"("backupStat":{"scan":{"itemsPerSecond":12.5}})", "0", +scan_rate, true},
      {R"("backupStat":{"purge":{"itemsPerSecond":12.5}})", "0", +purge_rate, true},
      {R"("backupStat":{"purge":{"itemsPerSecond":12}})", "12", +purge_rate, false},
      {R"("modules":{"MvArden":{"quantity":10}})", "", +quantity, true},
      {R"("modules":{"MvArden":{"quantity":"10"}})", "10", +quantity, false},
  };
  for (const Row& row : rows) {
    // The member under test goes before type and then after it, which would expose both a decoder
    // that stops at the first bad member and one that discards what it had already read.
    for (const bool first : {true, false}) {
      const std::string body = first ? row.member + R"(,"type":"trial")"
                                     : std::string(R"("type":"trial",)") + row.member;
      SuiteAnswer envelope;
      const std::string err = Problem(R"({"ok":true,"response":{)" + body + "}}", envelope);
      EXPECT_EQ(row.read(envelope.response), row.want) << body;
      EXPECT_EQ(envelope.response.type, "trial") << body;
      EXPECT_TRUE(envelope.ok) << body;
      EXPECT_EQ(!err.empty(), row.kind_error) << body << ": " << err;
    }
  }
}

TEST(Daily, NamesInOtherCaseAndRepeatedMembers) {
  SuiteAnswer envelope;
  EXPECT_EQ(Problem(R"({"Response":{"DATAPATH":"/b","ORDER_ID":"o",)"
                    R"("modules":{"mvarden":{"QUANTITY":"3"},)"
                    "\"\u212Aestovar\":{\"enabledonne\":true}},"
                    "\"ca\u017FeSensitive\":true,"
                    R"("type":"first","type":"second"}})",
                    envelope),
            "");
  const SuiteReport& r = envelope.response;
  EXPECT_EQ(r.data_path, "/b");
  EXPECT_EQ(r.order_id, "o");
  EXPECT_EQ(r.modules.mv_arden.quantity, "3");
  EXPECT_TRUE(r.modules.kestovar.enabled_on_ne);
  EXPECT_TRUE(r.case_sensitive);
  // A repeated member is no error, and the last one wins.
  EXPECT_EQ(r.type, "second");

  // Only two modules have enabledOnNE: elsewhere it is an unknown member.
  SuiteAnswer other;
  EXPECT_EQ(Problem(R"({"response":{"modules":{"MvArden":{"enabledOnNE":true}}}})", other), "");
  // Comparing whole encodings shows that the flag did not land in another module either.
  EXPECT_EQ(json::Encode(other.response), json::Encode(SuiteReport{}));
}

TEST(Daily, TextIsDecodedAndMended) {
  using namespace std::string_literals;
  struct Case {
    std::string value;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"("Soci\u00e9t\u00e9")", "Soci\u00e9t\u00e9"},
           {R"("chat \ud83d\ude00")", "chat \U0001F600"},
           {R"("\ud800 and \udc00")", "\uFFFD and \uFFFD"},
           {"\"caf\xe9 \xff\xfe\"", "caf\uFFFD \uFFFD\uFFFD"},
           {R"("a\u0000b")", "a\0b"s},
       }) {
    SuiteAnswer envelope;
    EXPECT_EQ(Problem(R"({"response":{"customer":)" + c.value + "}}", envelope), "") << c.value;
    EXPECT_EQ(envelope.response.customer, c.want) << c.value;
  }
}

// The block in want is compared even when understood is false, because a failed parse still leaves
// the words it could use.
struct ReleaseCase {
  std::string text;
  ReleaseBlock want;
  bool understood;
};

// Success needs seven words and an underscore in the seventh, not non-empty parts: "8.8.15_" gives
// an empty patch and "_P15." an empty version, and both are understood.
TEST(ParseRelease, Words) {
  // The wanted values stand in the order system, version, edition, patch. With two spaces after
  // "Release", word 1 is empty, so word 2 is 8.8.15_GA_3869, word 3 is RHEL7_64 and word 6 is
  // "Patch"; that has no underscore, so all of it becomes the version and the parse fails.
  const std::vector<ReleaseCase> cases = {
      {"Release 8.8.15_GA_3869.RHEL7_64.20190917004220 RHEL7_64 FOSS edition, Patch 8.8.15_P15.\n",
       {"RHEL7_64", "8.8.15", "FOSS", "P15"},
       true},
      {"Release 8.8.15_GA_3869.RHEL7_64.20190917004220 RHEL7_64 FOSS edition, Patch 8.8.15_P15.",
       {"RHEL7_64", "8.8.15", "FOSS", "P15"},
       true},
      // The carriage return stays, at the end of the last word.
      {"Release 8.8.15_GA_3869 RHEL8_64 NETWORK edition, Patch 8.8.15_P15.\r\n",
       {"RHEL8_64", "8.8.15", "NETWORK", "P15"},
       true},
      {"Release 8.8.15_GA_3869 RHEL8_64 NETWORK edition, Patch 8.8.15_P15\r\n",
       {"RHEL8_64", "8.8.15", "NETWORK", "P15\r"},
       true},
      {"Release 8.8.15_GA_3869 RHEL8_64 NETWORK edition,\r\n",
       {"RHEL8_64", "", "NETWORK", ""},
       false},
      // Line feeds are removed, not turned into blanks: words run together.
      {"Release 8.8.15_GA_3869 UBUNTU20_64 FOSS edition, Patch 8.8.15_P41\n.\nnext line\n",
       {"UBUNTU20_64", "8.8.15", "FOSS", "P41"},
       true},
      {"Release\n8.8.15_GA_3869 RHEL7_64 FOSS edition, Patch 8.8.15_P15.\n",
       {"FOSS", "", "edition,", ""},
       false},
      {"Release 8.8.15_GA_3869 RHEL7_64\nFOSS edition, Patch\n 8.8.15_P15.\n",
       {"RHEL7_64FOSS", "", "edition,", ""},
       false},
      // Every blank separates on its own.
      {"Release 8.8.15_GA_3869 RHEL7_64 FOSS edition,  Patch 8.8.15_P15.",
       {"RHEL7_64", "Patch", "FOSS", ""},
       false},
      {"Release  8.8.15_GA_3869 RHEL7_64 FOSS edition, Patch 8.8.15_P15.",
       {"8.8.15_GA_3869", "Patch", "RHEL7_64", ""},
       false},
      {"Release 8.8.15_GA_3869 RHEL7_64 FOSS edition, Patch 8.8.15_P15. ",
       {"RHEL7_64", "8.8.15", "FOSS", "P15"},
       true},
      {" Release 8.8.15_GA_3869 RHEL7_64 FOSS edition, Patch 8.8.15_P15.",
       {"8.8.15_GA_3869", "Patch", "RHEL7_64", ""},
       false},
      // A build name with blanks in it shifts every later word.
      {"Release the full build name RHEL7_64 FOSS edition, Patch 8.8.15_P15.",
       {"full", "FOSS", "build", ""},
       false},
      // Word 6 variants.
      {"Release b RHEL7_64 FOSS edition, Patch 8.8.15_P15_1.",
       {"RHEL7_64", "8.8.15", "FOSS", "P15"},
       true},
      {"Release b RHEL7_64 FOSS edition, Patch 8.8.15_P15",
       {"RHEL7_64", "8.8.15", "FOSS", "P15"},
       true},
      {"Release b RHEL7_64 FOSS edition, Patch 8.8.15_", {"RHEL7_64", "8.8.15", "FOSS", ""}, true},
      {"Release b RHEL7_64 FOSS edition, Patch _P15.", {"RHEL7_64", "", "FOSS", "P15"}, true},
      {"Release b RHEL7_64 FOSS edition, Patch 8.8.15_.P15",
       {"RHEL7_64", "8.8.15", "FOSS", ""},
       true},
      {"Release b RHEL7_64 FOSS edition, Patch 10.0.0_GA.1 extra words",
       {"RHEL7_64", "10.0.0", "FOSS", "GA"},
       true},
      {"Release b RHEL7_64 FOSS edition, Patch 8.8.15.",
       {"RHEL7_64", "8.8.15.", "FOSS", ""},
       false},
      {"Release b RHEL7_64 FOSS edition, Patch ", {"RHEL7_64", "", "FOSS", ""}, false},
      // Short text.
      {"Release 8.8.15_GA_3869.RHEL7_64.20190917004220 RHEL7_64 FOSS edition\n",
       {"RHEL7_64", "", "FOSS", ""},
       false},
      {"Release 8.8.15 RHEL7_64", {"RHEL7_64", "", "", ""}, false},
      {"Release", {"", "", "", ""}, false},
      {"", {"", "", "", ""}, false},
      {"\n", {"", "", "", ""}, false},
  };
  for (const auto& c : cases) {
    // A new block each time: ParseRelease does not clear fields whose words are missing, so a
    // reused one would show the previous case's values.
    ReleaseBlock release;
    const Result<void> r = ParseRelease(c.text, release);
    EXPECT_EQ(json::Encode(release), json::Encode(c.want)) << ::testing::PrintToString(c.text);
    EXPECT_EQ(r.Ok(), c.understood) << ::testing::PrintToString(c.text) << ": " << r.Fault().text;
  }
}

// "YYYY/MM/DD HH:MM:SS " then the message, one line.
bool IsDatedLine(const std::string& line, std::string_view message_start) {
  const std::optional<std::string> message = tarvik::testing::DatedMessage(line);
  // The message is looked at only when the line had the dated form; otherwise the optional is
  // empty.
  return message && message->starts_with(message_start);
}

TEST(ReadRelease, LogsOneLineWhenNotUnderstood) {
  ::testing::internal::CaptureStderr();
  const ReleaseBlock good =
      ReadRelease("Release 8.8.15_GA_3869 RHEL7_64 FOSS edition, Patch 8.8.15_P15.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(good.patch, "P15");

  ::testing::internal::CaptureStderr();
  // Five words where seven are needed: system and edition are stored before the count is refused,
  // so they survive the failure that gets logged.
  const ReleaseBlock bad = ReadRelease("Release 8.8.15_GA_3869 RHEL7_64 FOSS edition\n");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(IsDatedLine(logged, "zmcontrol -v: release text not understood: ")) << logged;
  EXPECT_EQ(bad.system, "RHEL7_64");
  EXPECT_EQ(bad.edition, "FOSS");
}

}  // namespace
}  // namespace tarvik

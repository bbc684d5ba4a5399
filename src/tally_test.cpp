#include "tally.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik {
namespace {

// Conditions of the shapes the hourly table gives the tally.
constexpr AccountCondition kAny{true, "", "", false};
constexpr AccountCondition kAdmin{false, "zimbraIsAdminAccount", "TRUE", true};
constexpr AccountCondition kEquipment{true, "zimbraCalResType", "Equipment", false};
constexpr AccountCondition kActive{true, "zimbraAccountStatus", "active", false};

struct Attr {
  std::string name;
  std::vector<std::string> values;
};

// One entry seen alone, as "any admin equipment active" with each count
// (0 or 1) or "?" where it is left to the directory.
std::string Decide(const std::vector<Attr>& entry) {
  AccountTally tally({&kAny, &kAdmin, &kEquipment, &kActive});
  std::vector<ldap::EntryAttribute> attributes;
  for (const Attr& a : entry) {
    ldap::EntryAttribute& e = attributes.emplace_back();
    e.name = a.name;
    for (const std::string& v : a.values) e.values.emplace_back(v);
  }
  tally.See(attributes);
  std::string out;
  for (const AccountTally::Count& c : tally.Counts()) {
    if (!out.empty()) out += ' ';
    out += c.undecided ? "?" : std::to_string(c.entries);
  }
  return out;
}

TEST(AccountTally, AsksForTheSystemFlagsAndWhatTheConditionsRead) {
  const AccountTally tally({&kAny, &kAdmin, &kEquipment, &kActive});
  EXPECT_EQ(tally.Names(), (std::vector<std::string>{
                               "zimbraIsSystemAccount", "zimbraIsSystemResource",
                               "zimbraIsAdminAccount", "zimbraCalResType", "zimbraAccountStatus"}));
}

TEST(AccountTally, DecidesByHandOnlyWhatTheDirectoryWouldDecideTheSame) {
  const std::string status = "zimbraAccountStatus";
  const std::string type = "zimbraCalResType";
  const std::string admin = "zimbraIsAdminAccount";
  const std::string system = "zimbraIsSystemAccount";
  const std::string resource = "zimbraIsSystemResource";
  struct Case {
    const char* what;
    std::vector<Attr> entry;
    const char* decided;  // any admin equipment active
  } cases[] = {
      {"as Zimbra writes it", {{status, {"active"}}}, "1 0 0 1"},
      {"another status", {{status, {"locked"}}}, "1 0 0 0"},
      {"other letter case", {{status, {"Active"}}}, "1 0 0 1"},
      {"capitals", {{status, {"ACTIVE"}}}, "1 0 0 1"},
      {"no attribute at all", {}, "1 0 0 0"},
      {"a resource type of other case", {{type, {"equipment"}}}, "1 0 1 0"},
      // caseIgnoreMatch drops surrounding blanks and folds case over all of
      // Unicode (the Kelvin sign is a k): such values are the directory's
      // to compare.
      {"blanks", {{status, {" active "}}}, "1 0 0 ?"},
      {"a blank inside", {{status, {"act ive"}}}, "1 0 0 ?"},
      {"non-ASCII", {{status, {"loc\u212aed"}}}, "1 0 0 ?"},
      {"an empty value", {{status, {""}}}, "1 0 0 ?"},
      {"punctuation", {{status, {"active."}}}, "1 0 0 ?"},
      {"several values", {{status, {"locked", "active"}}}, "1 0 0 ?"},
      {"no value", {{status, {}}}, "1 0 0 ?"},
      {"the attribute twice", {{status, {"active"}}, {status, {"locked"}}}, "1 0 0 ?"},
      // The system flags decide every count of real accounts, whatever
      // else the entry holds, and not the administrators'.
      {"a system account", {{system, {"TRUE"}}, {status, {"active"}}}, "0 0 0 0"},
      {"a system resource",
       {{resource, {"TRUE"}}, {type, {"Equipment"}}, {status, {"active"}}},
       "0 0 0 0"},
      {"a system account in an odd status", {{system, {"TRUE"}}, {status, {" x"}}}, "0 0 0 0"},
      {"flags set FALSE", {{system, {"FALSE"}}, {resource, {"FALSE"}}}, "1 0 0 0"},
      {"an administrator that is a system account",
       {{admin, {"TRUE"}}, {system, {"TRUE"}}},
       "0 1 0 0"},
      {"an administrator set FALSE", {{admin, {"FALSE"}}}, "1 0 0 0"},
      // booleanMatch is read only for the two texts slapd allows.
      {"a Boolean in lower case", {{admin, {"true"}}}, "1 ? 0 0"},
      {"a system flag in lower case", {{system, {"true"}}, {status, {"active"}}}, "? 0 0 ?"},
      {"a system flag unclear, another status",
       {{system, {"yes"}}, {status, {"locked"}}},
       "? 0 0 0"},
      // An attribute under a name not asked for may be one that a filter
      // tests: nothing of the entry is read by hand then.
      {"a name in other case", {{"zimbraaccountstatus", {"active"}}}, "? ? ? ?"},
      {"an attribute option", {{status + ";lang-en", {"active"}}}, "? ? ? ?"},
      {"another attribute", {{"cn", {"x"}}, {status, {"active"}}}, "? ? ? ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decide(c.entry), c.decided) << c.what;
  }
}

TEST(AccountTally, CountsEveryEntryItSees) {
  AccountTally tally({&kAny, &kActive});
  const std::vector<ldap::EntryAttribute> active{{"zimbraAccountStatus", {"active"}}};
  const std::vector<ldap::EntryAttribute> closed{{"zimbraAccountStatus", {"closed"}}};
  for (int i = 0; i < 3; ++i) tally.See(active);
  tally.See(closed);
  ASSERT_EQ(tally.Counts().size(), 2U);
  EXPECT_EQ(tally.Counts()[0].entries, 4);
  EXPECT_EQ(tally.Counts()[1].entries, 3);
  EXPECT_FALSE(tally.Counts()[0].undecided);
  EXPECT_FALSE(tally.Counts()[1].undecided);
}

}  // namespace
}  // namespace tarvik

/*
 * Checks the metric families built from hourly, daily and health data by formatting them with
 * promtext and comparing the resulting text. Hourly() fills a record by hand, while Daily() runs
 * fixture files through the suite's own parsers, so the daily tests cover parsing and metric
 * mapping together. Some tests compare the exact output, which also pins the order and catches
 * extra lines; others look for single lines through Has(). One test gathers the families of the
 * four builders to check their names against each other.
 */
#include "companion/metrics.hpp"

#include <gtest/gtest.h>

#include <set>

#include "daily.hpp"
#include "json/reader.hpp"
#include "tests/harness/files.hpp"

namespace tarvik {
namespace {

// Fixture paths hang off TARVIK_SOURCE_DIR; when it is unset the current directory stands in, so
// the tests then have to be run from the source root.
std::string Fixture(const std::string& name) {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  return testing::ReadFile(std::string(src != nullptr ? src : ".") + "/tests/fixtures/" + name);
}

// The blocks are filled by position, so the order of the values must follow the order of the
// fields in records.hpp. The proxy has a count of 0 and no name, the mta a count of 2, to cover a
// service that is off and one with two entries.
HourlyRecord Hourly() {
  HourlyRecord r;
  LdapBlock& l = r.flux_zimbra.flux_zimbra_ldap;
  l = {3, 2, 1, 1, "Mail.Example.com"};
  r.flux_zimbra.flux_zimbra_proxy = {0, ""};
  r.flux_zimbra.flux_zimbra_mta = {2, "mail.example.com"};
  StoreBlock& s = r.flux_zimbra.flux_zimbra_store;
  s = {4, 20, 2, 1, 3, 11, 1, 2, 3, 4, 5, 1, "mail.example.com"};
  return r;
}

TEST(HourlyFamilies, EveryFieldUnderItsMetric) {
  const std::string text = promtext::Format(HourlyFamilies(Hourly()));
  std::string samples;
  // Keeps the sample lines and drops the comment lines that start with '#'. The text ends each
  // line with a newline, so nl + 1 is the start of the next line and, after the last one, the size
  // that ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    if (line[0] != '#') samples += line + "\n";
    at = nl + 1;
  }
  // Comparing the whole text pins the order and shows what is left out: the proxy, with its empty
  // name, has a tarvik_service_enabled line of 0 but no tarvik_server_info line. The ldap name
  // keeps its capitals.
  EXPECT_EQ(samples,
            "tarvik_classes_of_service 3\n"
            "tarvik_domains{type=\"local\"} 2\n"
            "tarvik_domains{type=\"alias\"} 1\n"
            "tarvik_service_enabled{zimbra_service=\"ldap\"} 1\n"
            "tarvik_service_enabled{zimbra_service=\"proxy\"} 0\n"
            // Two server entries of this name: the service is on, once.
            "tarvik_service_enabled{zimbra_service=\"mta\"} 1\n"
            "tarvik_service_enabled{zimbra_service=\"store\"} 1\n"
            "tarvik_distribution_lists 4\n"
            "tarvik_homed_accounts 20\n"
            "tarvik_admin_accounts 2\n"
            "tarvik_resources{type=\"equipment\"} 1\n"
            "tarvik_resources{type=\"location\"} 3\n"
            "tarvik_accounts{status=\"active\"} 11\n"
            "tarvik_accounts{status=\"maintenance\"} 1\n"
            "tarvik_accounts{status=\"locked\"} 2\n"
            "tarvik_accounts{status=\"closed\"} 3\n"
            "tarvik_accounts{status=\"lockout\"} 4\n"
            "tarvik_accounts{status=\"pending\"} 5\n"
            "tarvik_server_info{zimbra_service=\"ldap\",name=\"Mail.Example.com\"} 1\n"
            "tarvik_server_info{zimbra_service=\"mta\",name=\"mail.example.com\"} 1\n"
            "tarvik_server_info{zimbra_service=\"store\",name=\"mail.example.com\"} 1\n");
  // One HELP and one TYPE per family, each family's samples together.
  EXPECT_NE(text.find("# HELP tarvik_accounts Accounts homed on this host by account status"),
            std::string::npos);
  // The first and the last match being at the same place means the TYPE line is not repeated
  // between the samples.
  EXPECT_EQ(text.find("# TYPE tarvik_accounts gauge"), text.rfind("# TYPE tarvik_accounts gauge"));
}

// The three answers go into one envelope, one after the other, as fields of the record are spread
// over them; the licence and the backup answer both speak of whether a module is licensed.
DailyRecord Daily() {
  SuiteAnswer envelope;
  for (const char* answer : {"daily/version.json", "daily/licence.json", "daily/backup.json"}) {
    ApplyAnswer(envelope, Fixture(answer));
  }
  DailyRecord r;
  (void)ParseRelease(Fixture("daily/release.txt"), r.flux_zimbra.flux_zimbra_store);
  // The release goes into the store block and the suite's merged answer into its own block;
  // DailyFamilies needs both.
  r.flux_zimbra.flux_zimbra_morvane = envelope.response;
  return r;
}

// Matches a complete line: with the newlines around it, "x 1" is not found in "x 12". The first
// line of the text has no newline before it and cannot match, which does no harm because a HELP
// line stands there.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(DailyFamilies, FixtureValues) {
  // Covers label values that need care: the customer's accented letters are the UTF-8 bytes C3 A9
  // and pass through unchanged, while the quotes around Mail come out with a backslash before
  // them. The string is a variable of its own because the loop below holds a pointer into it.
  const std::string licence =
      "tarvik_suite_licence_info{type=\"regular\",customer=\"Soci\xc3\xa9t\xc3\xa9 Exemple\","
      R"(reseller="Nordic \"Mail\" Partners",company="Exemple & Fils SA",order_id="ORD-2024-0042",)"
      R"(licensed_users="2000",server_id="3b1f0d6e-8c2a-4e57-9a1d-5f2e7c4b9a10"} 1)";
  const std::string text = promtext::Format(DailyFamilies(Daily()));
  for (
      const char* line : {
          R"(tarvik_release_info{system="RHEL8_64",edition="NETWORK",version="8.8.15",patch="P29"} 1)",
          R"(tarvik_suite_info{morvane_version="4.1.2",morvane_commit="7f3c9a1e2b84",qvel_version="2.0.7",qvel_commit="c0ffee42d1a9"} 1)",
          licence.c_str(),
          "tarvik_suite_licence_start_raw 1704067200000",
          "tarvik_suite_licence_end_raw 1767225599000",
          "tarvik_suite_licence_expired 0",
          "tarvik_suite_licence_accounts 1480",
          "tarvik_suite_licence_users 2000",
          "tarvik_suite_backup_configured 1",
          "tarvik_suite_teamchat_basic_active 1",
          R"(tarvik_suite_backup_check{check="exists"} 1)",
          R"(tarvik_suite_backup_check{check="lockok"} 1)",
          "tarvik_suite_backup_empty 0",
          R"(tarvik_suite_backup_available_space_raw{store="blobs"} 412316860416)",
          "tarvik_suite_backup_last_scan_raw 1718323200000",
          "tarvik_suite_backup_scan_items_per_second 57",
          "tarvik_suite_backup_purge_items_per_second 1203",
          R"(tarvik_suite_module_licensed{module="MvCandor"} 0)",
          // The backup answer's "licensed": false wins over the licence answer's.
          R"(tarvik_suite_module_licensed{module="MvDelvan"} 0)",
          R"(tarvik_suite_module_quantity{module="Kestovar"} 50)",
          R"(tarvik_suite_module_enabled_on_ne{module="MvDelvan"} 1)",
          R"(tarvik_suite_backup_info{data_path="/opt/zimbra/backup/morvane",first_build="20240102-1412",first_version="4.0.9",first_zimbra_version="8.8.15_GA_4177",last_build="20240318-1022",last_version="4.1.2",last_zimbra_version="8.8.15_P29"} 1)",
      }) {
    // A failure prints the missing line and the whole text, so a changed value can be told from a
    // missing metric.
    EXPECT_TRUE(Has(text, line)) << line << "\nin:\n" << text;
  }
}

// No data path: the suite has no backup configured, which the alerts and
// panels must tell from a target that fails its checks; a licensedUsers
// that is not a whole number gives no number to divide by.
TEST(DailyFamilies, NoBackupConfiguredAndUsersOnlyWhenANumber) {
  // Apart from licensed_users the record is as constructed, so it has no data path.
  DailyRecord r;
  r.flux_zimbra.flux_zimbra_morvane.licensed_users = "unlimited";
  const std::string text = promtext::Format(DailyFamilies(r));
  EXPECT_TRUE(Has(text, "tarvik_suite_backup_configured 0"));
  // The search is for the bare name, which the HELP and TYPE lines would contain too, so the
  // family as a whole must be absent and not just its sample.
  EXPECT_EQ(text.find("tarvik_suite_licence_users"), std::string::npos);
}

// Four modules get a quantity: "12" and "-3" are whole numbers, "unlimited" and "7x" are not. The
// other modules are left as constructed and must still appear in the licensed list.
TEST(DailyFamilies, ModulesInTableOrderAndQuantityOnlyWhenANumber) {
  DailyRecord r;
  Modules& m = r.flux_zimbra.flux_zimbra_morvane.modules;
  m.mv_arden.quantity = "12";
  m.mv_brisel.quantity = "unlimited";
  m.mv_candor.quantity = "-3";
  m.kestovar.quantity = "7x";
  const std::string text = promtext::Format(DailyFamilies(r));
  std::vector<std::string> order;
  // The brace in the search text skips the HELP and TYPE lines, which have the name without
  // labels.
  for (std::size_t at = text.find("tarvik_suite_module_licensed{"); at != std::string::npos;
       at = text.find("tarvik_suite_module_licensed{", at + 1)) {
    const std::size_t q = text.find('"', at);
    // Cuts out the text between the first two quotes after the metric's name: from
    // {module="MvArden"} it takes MvArden.
    order.push_back(text.substr(q + 1, text.find('"', q + 1) - q - 1));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"MvArden", "MvBrisel", "MvCandor", "MvDelvan", "Kestovar",
                                      "MvFennik", "MvGorse", "MvHallow", "MvIlex"}));
  EXPECT_TRUE(Has(text, R"(tarvik_suite_module_quantity{module="MvArden"} 12)"));
  EXPECT_TRUE(Has(text, R"(tarvik_suite_module_quantity{module="MvCandor"} -3)"));
  // The label is part of the search, since the family itself is present for MvArden and MvCandor.
  EXPECT_EQ(text.find(R"(tarvik_suite_module_quantity{module="MvBrisel"})"), std::string::npos);
  EXPECT_EQ(text.find(R"(tarvik_suite_module_quantity{module="Kestovar"})"), std::string::npos);
  EXPECT_EQ(text.find(R"(tarvik_suite_module_quantity{module="MvIlex"})"), std::string::npos);
}

TEST(Families, NamesFollowTheConventions) {
  std::set<std::string> names;
  auto all = HourlyFamilies(Hourly());
  for (auto& f : DailyFamilies(Daily())) all.push_back(std::move(f));
  // A failed run that also has an earlier success makes both optional health families appear, so
  // their names are checked as well.
  for (auto& f : HealthFamilies({"daily", false, 1, 2, "tarvik -daily: exit status 1"})) {
    all.push_back(std::move(f));
  }
  for (auto& f : ServiceLastEnabledFamilies({{"mta", 2}})) all.push_back(std::move(f));
  for (const promtext::Family& f : all) {
    // insert() reports false in second when the name is already in the set, which finds a clash
    // between two builders as well as one within a builder.
    EXPECT_TRUE(names.insert(f.name).second) << "two families named " << f.name;
    // rfind with position 0 can match at the start of the name alone, so this is a prefix test.
    EXPECT_EQ(f.name.rfind("tarvik_", 0), 0U) << f.name;
    EXPECT_FALSE(f.help.empty()) << f.name;
    EXPECT_EQ(f.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << f.name;
    // Gauges: no counter suffix.
    EXPECT_NE(f.name.substr(f.name.size() - 6), "_total") << f.name;
  }
}

TEST(HealthFamilies, LastSuccessOnlyWhenKnown) {
  // A successful run without a known last success has neither the timestamp nor the failure
  // family. The version is joined into the expected text by the preprocessor's macro, so a new
  // release needs no change here.
  EXPECT_EQ(promtext::Format(HealthFamilies({"hourly", true, 0.25, std::nullopt, ""})),
            "# HELP tarvik_build_info The release of tarvik that wrote this file (value 1).\n"
            "# TYPE tarvik_build_info gauge\n"
            "tarvik_build_info{mode=\"hourly\",version=\"" TARVIK_VERSION
            "\"} 1\n"
            "# HELP tarvik_probe_success 1 when the last run of the probe in this mode succeeded "
            "and its record was read, else 0.\n"
            "# TYPE tarvik_probe_success gauge\n"
            "tarvik_probe_success{mode=\"hourly\"} 1\n"
            "# HELP tarvik_probe_duration_seconds How long the last run of the probe took.\n"
            "# TYPE tarvik_probe_duration_seconds gauge\n"
            "tarvik_probe_duration_seconds{mode=\"hourly\"} 0.25\n");
  // The reason holds two quotes and one backslash; in the label each quote gains a backslash and
  // the backslash is doubled, so \x1b is written as \\x1b. The time ends in .5 to show that
  // fractions of a second are kept.
  const std::string text = promtext::Format(
      HealthFamilies({"daily", false, 3, 1718323200.5, "tarvik -daily: \"x\" \\x1b"}));
  EXPECT_TRUE(Has(text, "tarvik_probe_success{mode=\"daily\"} 0"));
  EXPECT_TRUE(
      Has(text, "tarvik_probe_last_success_timestamp_seconds{mode=\"daily\"} 1718323200.5"));
  EXPECT_TRUE(Has(
      text, R"(tarvik_probe_failure_info{mode="daily",reason="tarvik -daily: \"x\" \\x1b"} 1)"));
}

}  // namespace
}  // namespace tarvik

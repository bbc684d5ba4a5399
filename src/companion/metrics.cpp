/*
 * Turns the hourly record, the daily record and the health of the probe's runs into Prometheus
 * metric families. Fixed tables pair a metric name, help text and label with a function that reads
 * one field; AddRows and AddInfo walk them and hand samples to Add, which joins neighbours of the
 * same name into one family. The order of rows and calls therefore decides the grouping. Some
 * samples, such as a module's quantity or the last success, are left out when there is nothing to
 * show. ServicesEnabled goes the other way and reads the services back from finished families.
 */
#include "companion/metrics.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/fields.hpp"

namespace tarvik {
namespace {

using promtext::Family;

// tarvik's own release, as tarvik_build_info{version} gives it.
constexpr const char* kBuildVersion = TARVIK_VERSION;
using promtext::Labels;

// One sample: a metric name (rows with the same name form one family, in
// table order), its help text, at most one fixed label, and the field.
template <class R>
struct Row {
  const char* name;
  // Empty on the later rows of a family, because Add keeps the help of the row that opens it.
  const char* help;
  const char* label;  // nullptr: no label
  // Ignored when label is nullptr.
  const char* label_value;
  // A plain function pointer: the tables' lambdas capture nothing and so convert to it. Counts and
  // flags alike come out as whole numbers.
  std::int64_t (*value)(const R&);
};

// An _info metric: value 1, one label per text field.
template <class R>
struct InfoRow {
  const char* name;
  const char* help;
  // The functions return references into the record they are given, so no text is copied to look
  // it up.
  std::vector<std::pair<const char*, const std::string& (*)(const R&)>> labels;
};

void Add(std::vector<Family>& out, const char* name, const char* help, promtext::Sample sample) {
  // Looks at the last family alone, so samples of one name must arrive one after another. The
  // sequence a, a, b gives two families; a, b, a would give three, with the name a twice, which
  // the Prometheus text format does not allow. The help passed with later samples is dropped.
  if (out.empty() || out.back().name != name) out.push_back({name, help, {}});
  out.back().samples.push_back(std::move(sample));
}

// Gives one sample per row, in table order and with zeros included, so a table yields the same
// series on each run. With 3 local and 1 alias domains, the two tarvik_domains rows become one
// family with the samples 3 and 1.
template <class R>
void AddRows(std::vector<Family>& out, const std::vector<Row<R>>& rows, const R& record) {
  for (const Row<R>& row : rows) {
    Labels labels;
    if (row.label != nullptr) labels.emplace_back(row.label, row.label_value);
    Add(out, row.name, row.help, {std::move(labels), std::to_string(row.value(record))});
  }
}

// The texts travel as labels on a constant 1, because a sample's value can only be a number. In
// Prometheus a changed text therefore starts a new series.
template <class R>
void AddInfo(std::vector<Family>& out, const InfoRow<R>& row, const R& record) {
  Labels labels;
  // An empty text still gets its label here; to Prometheus an empty label value is the same as no
  // label.
  for (const auto& [label, text] : row.labels) labels.emplace_back(label, text(record));
  Add(out, row.name, row.help, {std::move(labels), "1"});
}

// The family that says which services this host has enabled, and its label.
constexpr const char* kServiceEnabledName = "tarvik_service_enabled";
// Shared by the rows that write the label, by ServicesEnabled, which looks for it, and by
// ServiceLastEnabledFamilies, so that the three agree on its spelling.
constexpr const char* kServiceLabel = "zimbra_service";

// The rows return integers, so a yes or no has to become 1 or 0 first.
std::int64_t Flag(bool b) {
  return b ? 1 : 0;
}

using H = HourlyRecord;
// Ldap and Store shorten the paths in the table's lambdas. They return references, so reading a
// field does not copy its block.
const LdapBlock& Ldap(const H& r) {
  return r.flux_zimbra.flux_zimbra_ldap;
}
const StoreBlock& Store(const H& r) {
  return r.flux_zimbra.flux_zimbra_store;
}

// The server counts are of entries named like this host with the service
// enabled: one entry per name, so 1 when the host runs it.
const std::vector<Row<H>>& HourlyRows() {
  // Built on the first call and kept for the life of the program, since nothing in it depends on a
  // record. The rows of one family must stay next to each other, and the first of them carries the
  // help text. A new label value goes directly after the family's last row, with an empty help.
  static const std::vector<Row<H>> kRows = {
      {"tarvik_classes_of_service", "Classes of service in the whole directory (number_cos).",
       nullptr, nullptr, [](const H& r) { return Ldap(r).number_cos; }},
      {"tarvik_domains",
       "Domains in the whole directory by type: local (number_domain), alias "
       "(number_alias_domain).",
       "type", "local", [](const H& r) { return Ldap(r).number_domain; }},
      {"tarvik_domains", "", "type", "alias",
       [](const H& r) { return Ldap(r).number_alias_domain; }},
      {kServiceEnabledName,
       "1 when the directory has the service enabled in this host's server entry, else 0 "
       "(number_ldap_server, number_proxy_server, number_mta_server, number_store_server).",
       kServiceLabel, kLdapService.label,
       [](const H& r) { return Flag(Ldap(r).number_ldap_server > 0); }},
      {kServiceEnabledName, "", kServiceLabel, kProxyService.label,
       [](const H& r) { return Flag(r.flux_zimbra.flux_zimbra_proxy.number_proxy_server > 0); }},
      {kServiceEnabledName, "", kServiceLabel, kMtaService.label,
       [](const H& r) { return Flag(r.flux_zimbra.flux_zimbra_mta.number_mta_server > 0); }},
      {kServiceEnabledName, "", kServiceLabel, kMailboxService.label,
       [](const H& r) { return Flag(Store(r).number_store_server > 0); }},
      {"tarvik_distribution_lists", "Distribution lists homed on this host (number_dl).", nullptr,
       nullptr, [](const H& r) { return Store(r).number_dl; }},
      {"tarvik_homed_accounts",
       "Accounts homed on this host, without system accounts and system resources "
       "(number_account).",
       nullptr, nullptr, [](const H& r) { return Store(r).number_account; }},
      {"tarvik_admin_accounts",
       "Administrator accounts homed on this host, system accounts included "
       "(number_admin_account).",
       nullptr, nullptr, [](const H& r) { return Store(r).number_admin_account; }},
      {"tarvik_resources",
       "Calendar resources homed on this host by type: equipment "
       "(number_resource_equipment), location (number_resource_location).",
       "type", "equipment", [](const H& r) { return Store(r).number_resource_equipment; }},
      {"tarvik_resources", "", "type", "location",
       [](const H& r) { return Store(r).number_resource_location; }},
      {"tarvik_accounts",
       "Accounts homed on this host by account status (number_active_account, "
       "number_maintenance_account, number_locked_account, number_closed_account, "
       "number_lockout_account, number_pending_account).",
       "status", "active", [](const H& r) { return Store(r).number_active_account; }},
      {"tarvik_accounts", "", "status", "maintenance",
       [](const H& r) { return Store(r).number_maintenance_account; }},
      {"tarvik_accounts", "", "status", "locked",
       [](const H& r) { return Store(r).number_locked_account; }},
      {"tarvik_accounts", "", "status", "closed",
       [](const H& r) { return Store(r).number_closed_account; }},
      {"tarvik_accounts", "", "status", "lockout",
       [](const H& r) { return Store(r).number_lockout_account; }},
      {"tarvik_accounts", "", "status", "pending",
       [](const H& r) { return Store(r).number_pending_account; }},
  };
  return kRows;
}

using S = SuiteReport;
// Shortens the path to the scan statistics, as Purge does for the purge ones; both refer into the
// report.
const BackupScan& Scan(const S& s) {
  return s.backup_stat.scan;
}
const BackupPurge& Purge(const S& s) {
  return s.backup_stat.purge;
}

const std::vector<Row<S>>& SuiteRows() {
  // Follows the rules of the hourly table: one static list, families in one piece, help on the
  // first row. Names ending in _raw mark numbers passed on unconverted, in the suite's own unit.
  // tarvik_suite_backup_configured is the one row worked out from a text: it is 1 when dataPath is
  // not empty.
  static const std::vector<Row<S>> kRows = {
      {"tarvik_suite_licence_start_raw",
       "Start of the suite's licence as the suite reports it (dateStart); its unit is the "
       "suite's.",
       nullptr, nullptr, [](const S& s) { return s.date_start; }},
      {"tarvik_suite_licence_end_raw",
       "End of the suite's licence as the suite reports it (dateEnd); its unit is the suite's.",
       nullptr, nullptr, [](const S& s) { return s.date_end; }},
      {"tarvik_suite_licence_expired", "1 when the suite says its licence has expired (expired).",
       nullptr, nullptr, [](const S& s) { return Flag(s.expired); }},
      {"tarvik_suite_licence_not_yet_valid",
       "1 when the suite says its licence is not valid yet (notYetValid).", nullptr, nullptr,
       [](const S& s) { return Flag(s.not_yet_valid); }},
      {"tarvik_suite_licence_within_grace",
       "1 when the suite says its licence is within its grace interval (isWithinGraceInterval).",
       nullptr, nullptr, [](const S& s) { return Flag(s.is_within_grace_interval); }},
      {"tarvik_suite_licence_accounts",
       "Accounts the suite counts against its licence "
       "(accountCount).",
       nullptr, nullptr, [](const S& s) { return s.account_count; }},
      {"tarvik_suite_teamchat_active_accounts", "Active team chat accounts (teamchatActiveCount).",
       nullptr, nullptr, [](const S& s) { return s.teamchat_active_count; }},
      {"tarvik_suite_teamchat_basic_active",
       "1 when basic team chat is active "
       "(teamchatBasicActive).",
       nullptr, nullptr, [](const S& s) { return Flag(s.teamchat_basic_active); }},
      {"tarvik_suite_can_remove_chat_brand",
       "1 when the licence allows removing the chat brand (canRemoveChatBrand).", nullptr, nullptr,
       [](const S& s) { return Flag(s.can_remove_chat_brand); }},
      {"tarvik_suite_backup_configured",
       "1 when the suite has a backup target configured (dataPath is not empty), else 0: no "
       "backup configured.",
       nullptr, nullptr, [](const S& s) { return Flag(!s.data_path.empty()); }},
      {"tarvik_suite_backup_check",
       "1 when the backup target passes the check, else 0: exists, readable, valid, lockok, "
       "writable.",
       "check", "exists", [](const S& s) { return Flag(s.exists); }},
      {"tarvik_suite_backup_check", "", "check", "readable",
       [](const S& s) { return Flag(s.readable); }},
      {"tarvik_suite_backup_check", "", "check", "valid", [](const S& s) { return Flag(s.valid); }},
      {"tarvik_suite_backup_check", "", "check", "lockok",
       [](const S& s) { return Flag(s.lockok); }},
      {"tarvik_suite_backup_check", "", "check", "writable",
       [](const S& s) { return Flag(s.writable); }},
      {"tarvik_suite_backup_empty", "1 when the backup target is empty (empty).", nullptr, nullptr,
       [](const S& s) { return Flag(s.empty); }},
      {"tarvik_suite_backup_case_sensitive",
       "1 when the backup target's file system is case-sensitive (caseSensitive).", nullptr,
       nullptr, [](const S& s) { return Flag(s.case_sensitive); }},
      {"tarvik_suite_backup_available_space_raw",
       "Free space on the backup target as the suite reports it, for blobs "
       "(availableSpaceForBlobs) and metadata (availableSpaceForMetadata); its unit is the "
       "suite's.",
       "store", "blobs", [](const S& s) { return s.available_space_for_blobs; }},
      {"tarvik_suite_backup_available_space_raw", "", "store", "metadata",
       [](const S& s) { return s.available_space_for_metadata; }},
      {"tarvik_suite_backup_first_scan_raw",
       "Time of the first backup scan as the suite reports it (backupStat.scan.firstScan); its "
       "unit is the suite's.",
       nullptr, nullptr, [](const S& s) { return Scan(s).first_scan; }},
      {"tarvik_suite_backup_last_scan_raw",
       "Time of the last backup scan as the suite reports it (backupStat.scan.lastScan); its "
       "unit is the suite's.",
       nullptr, nullptr, [](const S& s) { return Scan(s).last_scan; }},
      {"tarvik_suite_backup_last_deep_scan_raw",
       "Time of the last deep backup scan as the suite reports it (backupStat.scan.lastDeepScan); "
       "its unit is the suite's.",
       nullptr, nullptr, [](const S& s) { return Scan(s).last_deep_scan; }},
      {"tarvik_suite_backup_scan_new_accounts", "backupStat.scan.numNewAccounts.", nullptr, nullptr,
       [](const S& s) { return Scan(s).num_new_accounts; }},
      {"tarvik_suite_backup_scan_backuped_items", "backupStat.scan.numBackupedItems.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_backuped_items; }},
      {"tarvik_suite_backup_scan_skipped_accounts", "backupStat.scan.numSkippedAccounts.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_skipped_accounts; }},
      {"tarvik_suite_backup_scan_checked_items", "backupStat.scan.numCheckedItems.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_checked_items; }},
      {"tarvik_suite_backup_scan_active_backuped_accounts",
       "backupStat.scan.numActiveBackupedAccounts.", nullptr, nullptr,
       [](const S& s) { return Scan(s).num_active_backuped_accounts; }},
      {"tarvik_suite_backup_scan_content_files", "backupStat.scan.numContentFiles.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_content_files; }},
      {"tarvik_suite_backup_scan_up_accounts", "backupStat.scan.numUpAccounts.", nullptr, nullptr,
       [](const S& s) { return Scan(s).num_up_accounts; }},
      {"tarvik_suite_backup_scan_new_items", "backupStat.scan.numNewItems.", nullptr, nullptr,
       [](const S& s) { return Scan(s).num_new_items; }},
      {"tarvik_suite_backup_scan_deleted_accounts", "backupStat.scan.numDeletedAccounts.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_deleted_accounts; }},
      {"tarvik_suite_backup_scan_checked_accounts", "backupStat.scan.numCheckedAccounts.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_checked_accounts; }},
      {"tarvik_suite_backup_scan_items_per_second", "backupStat.scan.itemsPerSecond.", nullptr,
       nullptr, [](const S& s) { return Scan(s).items_per_second; }},
      {"tarvik_suite_backup_scan_deleted_items", "backupStat.scan.numDeletedItems.", nullptr,
       nullptr, [](const S& s) { return Scan(s).num_deleted_items; }},
      {"tarvik_suite_backup_scan_up_items", "backupStat.scan.numUpItems.", nullptr, nullptr,
       [](const S& s) { return Scan(s).num_up_items; }},
      {"tarvik_suite_backup_purge_total_accounts", "backupStat.purge.numTotalAccounts.", nullptr,
       nullptr, [](const S& s) { return Purge(s).num_total_accounts; }},
      {"tarvik_suite_backup_purge_purged_items", "backupStat.purge.numPurgedItems.", nullptr,
       nullptr, [](const S& s) { return Purge(s).num_purged_items; }},
      {"tarvik_suite_backup_purge_purged_accounts", "backupStat.purge.numPurgedAccounts.", nullptr,
       nullptr, [](const S& s) { return Purge(s).num_purged_accounts; }},
      {"tarvik_suite_backup_purge_checked_items", "backupStat.purge.numCheckedItems.", nullptr,
       nullptr, [](const S& s) { return Purge(s).num_checked_items; }},
      {"tarvik_suite_backup_purge_purged_server_conf", "backupStat.purge.numPurgedServerConf.",
       nullptr, nullptr, [](const S& s) { return Purge(s).num_purged_server_conf; }},
      {"tarvik_suite_backup_purge_checked_accounts", "backupStat.purge.numCheckedAccounts.",
       nullptr, nullptr, [](const S& s) { return Purge(s).num_checked_accounts; }},
      {"tarvik_suite_backup_purge_items_per_second", "backupStat.purge.itemsPerSecond.", nullptr,
       nullptr, [](const S& s) { return Purge(s).items_per_second; }},
      {"tarvik_suite_backup_purge_purged_digests", "backupStat.purge.numPurgedDigests.", nullptr,
       nullptr, [](const S& s) { return Purge(s).num_purged_digests; }},
  };
  return kRows;
}

// The suite gives some counts as text; a text that is not a whole number
// has no number to show.
std::optional<std::int64_t> WholeNumber(const std::string& text) {
  std::int64_t n = 0;
  // from_chars accepts no leading blank or plus sign and does not depend on the locale. It stops
  // at the first character that does not fit, so end has to be the end of the text: "250" gives
  // 250, while "250 users" and "2.5" give nothing. A number beyond 64 bits sets ec and gives
  // nothing too; a negative one is accepted.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// One module of the table, in the record's own order and under the
// suite's own module name (the record's key).
struct ModuleEntry {
  std::string_view name;
  // Points into the record, as enabled_on_ne does, so an entry is good only while the record
  // lives.
  const std::string* quantity;
  bool licensed;
  const bool* enabled_on_ne;  // nullptr: not a network module
};

void AddModules(std::vector<Family>& out, const Modules& m) {
  // The modules are collected first and then walked three times, once per family. A single walk
  // would alternate between the metric names, and Add would open a new family at each change: two
  // network modules with whole quantities would give six families in place of three.
  std::vector<ModuleEntry> entries;
  // The modules come from the field list of Modules, and field.key becomes the module label, so a
  // field added to that list shows up here by itself.
  json::ForEachField<Modules>([&](const auto& field) {
    const auto& e = m.*field.member;
    // The choice is made at compile time by the field's type. e is a const reference, so its
    // qualifiers are stripped first; without that the comparison would fail for every field and
    // the enabled_on_ne family would stay empty.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(e)>, NetworkModule>) {
      entries.push_back({field.key, &e.quantity, e.licensed, &e.enabled_on_ne});
    } else {
      entries.push_back({field.key, &e.quantity, e.licensed, nullptr});
    }
  });
  // Unlike the two walks below, this one skips nothing: a module without a licence gets a 0.
  for (const ModuleEntry& e : entries) {
    Add(out, "tarvik_suite_module_licensed",
        "1 when the suite's module is licensed (modules.<module>.licensed).",
        {{{"module", std::string(e.name)}}, e.licensed ? "1" : "0"});
  }
  for (const ModuleEntry& e : entries) {
    const std::optional<std::int64_t> q = WholeNumber(*e.quantity);
    // A text such as "unlimited" gets no sample, because a 0 in its place would read as a licence
    // for nobody. When no module has a whole number the family is missing altogether, as Add opens
    // it with its first sample.
    if (!q) continue;
    Add(out, "tarvik_suite_module_quantity",
        "The quantity the suite's licence grants for the module, where it is a whole number "
        "(modules.<module>.quantity).",
        {{{"module", std::string(e.name)}}, std::to_string(*q)});
  }
  for (const ModuleEntry& e : entries) {
    // A module without the flag gets no sample; a 0 would say that it is switched off.
    if (e.enabled_on_ne == nullptr) continue;
    Add(out, "tarvik_suite_module_enabled_on_ne",
        "1 when the module is enabled on the network edition (modules.<module>.enabledOnNE).",
        {{{"module", std::string(e.name)}}, *e.enabled_on_ne ? "1" : "0"});
  }
}

}  // namespace

// Writes the table's fixed samples first, then an info sample per named server entry. Both
// tarvik_service_enabled and tarvik_server_info take their zimbra_service values from the same
// service labels, so a query can join them on it; the label's name has to be spelled alike in
// both.
std::vector<Family> HourlyFamilies(const HourlyRecord& record) {
  std::vector<Family> out;
  AddRows(out, HourlyRows(), record);
  // The name of this host's server entry as the directory spells it, once
  // per service it has enabled; an empty name means the service is off.
  const std::vector<std::pair<const char*, const std::string*>> names = {
      {kLdapService.label, &record.flux_zimbra.flux_zimbra_ldap.name_ldap_server},
      {kProxyService.label, &record.flux_zimbra.flux_zimbra_proxy.name_proxy_server},
      {kMtaService.label, &record.flux_zimbra.flux_zimbra_mta.name_mta_server},
      {kMailboxService.label, &record.flux_zimbra.flux_zimbra_store.name_store_server},
  };
  for (const auto& [service, name] : names) {
    // With names for ldap, mta and store and an empty one for proxy, the family gets three
    // samples. With four empty names there is no tarvik_server_info at all.
    if (name->empty()) continue;
    Add(out, "tarvik_server_info",
        "This host's server entry for each service it has enabled (name_ldap_server, "
        "name_proxy_server, name_mta_server, name_store_server).",
        {{{"zimbra_service", service}, {"name", *name}}, "1"});
  }
  return out;
}

// Draws on two parts of the record: the mail server's release from the store block, and the rest
// from the suite's report. The blocks below each finish their families before the next one starts,
// so they can change places but must not be interleaved.
std::vector<Family> DailyFamilies(const DailyRecord& record) {
  std::vector<Family> out;
  using D = DailyRecord;
  // The lambdas spell out their return type because InfoRow wants functions that return a
  // reference. Left out, they would return a copy and not convert to that pointer type.
  AddInfo<D>(
      out,
      {"tarvik_release_info",
       "The mail server's release as zmcontrol -v prints it (flux_zimbra_store).",
       {{"system",
         [](const D& r) -> const std::string& { return r.flux_zimbra.flux_zimbra_store.system; }},
        {"edition",
         [](const D& r) -> const std::string& { return r.flux_zimbra.flux_zimbra_store.edition; }},
        {"version",
         [](const D& r) -> const std::string& { return r.flux_zimbra.flux_zimbra_store.version; }},
        {"patch",
         [](const D& r) -> const std::string& { return r.flux_zimbra.flux_zimbra_store.patch; }}}},
      record);
  const SuiteReport& suite = record.flux_zimbra.flux_zimbra_morvane;
  AddInfo<S>(
      out,
      {"tarvik_suite_info",
       "The suite's versions (morvane_version, morvane_commit, qvel_version, "
       "qvel_commit).",
       {{"morvane_version", [](const S& s) -> const std::string& { return s.morvane_version; }},
        {"morvane_commit", [](const S& s) -> const std::string& { return s.morvane_commit; }},
        {"qvel_version", [](const S& s) -> const std::string& { return s.qvel_version; }},
        {"qvel_commit", [](const S& s) -> const std::string& { return s.qvel_commit; }}}},
      suite);
  // licensedUsers stays a text here whatever it holds, while tarvik_suite_licence_users below
  // takes it as a number when it is one. A text that is not a whole number can thus still be seen,
  // as a label.
  AddInfo<S>(
      out,
      {"tarvik_suite_licence_info",
       "The suite's licence (type, customer, reseller, company, order_id, licensedUsers, "
       "serverID).",
       {{"type", [](const S& s) -> const std::string& { return s.type; }},
        {"customer", [](const S& s) -> const std::string& { return s.customer; }},
        {"reseller", [](const S& s) -> const std::string& { return s.reseller; }},
        {"company", [](const S& s) -> const std::string& { return s.company; }},
        {"order_id", [](const S& s) -> const std::string& { return s.order_id; }},
        {"licensed_users", [](const S& s) -> const std::string& { return s.licensed_users; }},
        {"server_id", [](const S& s) -> const std::string& { return s.server_id; }}}},
      suite);
  AddRows(out, SuiteRows(), suite);
  // The licence-usage alert divides by it: only a whole number is written.
  if (const std::optional<std::int64_t> users = WholeNumber(suite.licensed_users)) {
    // The sample has no label, since a report has one licence. Where the series is missing, a
    // division by it in Prometheus gives no result, while a 0 would give infinity or NaN.
    Add(out, "tarvik_suite_licence_users",
        "The users the suite's licence allows, where it is a whole number (licensedUsers).",
        {{}, std::to_string(*users)});
  }
  AddModules(out, suite.modules);
  // The seven texts share one series, so a new value in one of them, such as the version of the
  // last scan, starts a new series for the whole set.
  AddInfo<S>(
      out,
      {"tarvik_suite_backup_info",
       "The backup's data path and the builds and releases of its first and last scans "
       "(dataPath, backupStat.scan.*MoRvaneBuild, *MoRvaneVersion, *ZimbraVersion).",
       {{"data_path", [](const S& s) -> const std::string& { return s.data_path; }},
        {"first_build",
         [](const S& s) -> const std::string& { return Scan(s).first_morvane_build; }},
        {"first_version",
         [](const S& s) -> const std::string& { return Scan(s).first_morvane_version; }},
        {"first_zimbra_version",
         [](const S& s) -> const std::string& { return Scan(s).first_zimbra_version; }},
        {"last_build", [](const S& s) -> const std::string& { return Scan(s).last_morvane_build; }},
        {"last_version",
         [](const S& s) -> const std::string& { return Scan(s).last_morvane_version; }},
        {"last_zimbra_version",
         [](const S& s) -> const std::string& { return Scan(s).last_zimbra_version; }}}},
      suite);
  return out;
}

std::vector<Family> HealthFamilies(const Health& health) {
  const Labels mode = {{"mode", health.mode}};
  // In both files, so by mode: node_exporter refuses one series from two files.
  const Labels build = {{"mode", health.mode}, {"version", kBuildVersion}};
  // These three families are present on each call, after a failed run as well, so the probe's own
  // state shows even when there is no new record to report.
  std::vector<Family> out = {
      {"tarvik_build_info",
       "The release of tarvik that wrote this file (value 1).",
       {{build, "1"}}},
      {"tarvik_probe_success",
       "1 when the last run of the probe in this mode succeeded and its record was read, else 0.",
       {{mode, health.success ? "1" : "0"}}},
      {"tarvik_probe_duration_seconds",
       "How long the last run of the probe took.",
       {{mode, promtext::Number(health.duration_seconds)}}},
  };
  // Left out while no success is known, because a 0 would read as a success in 1970.
  if (health.last_success) {
    out.push_back({kLastSuccessName,
                   "When the last run of the probe in this mode that succeeded ended: the time "
                   "of the facts in this file, which a failed run keeps.",
                   {{mode, promtext::Number(*health.last_success)}}});
  }
  // Depends on the reason alone and not on health.success, so the caller has to leave the reason
  // empty for a run that succeeded. The series then goes away. As the reason is a label, a
  // different reason makes a different series.
  if (!health.failure_reason.empty()) {
    out.push_back({"tarvik_probe_failure_info",
                   "Present (value 1) while the last run of the probe in this mode failed: why.",
                   {{{{"mode", health.mode}, {"reason", health.failure_reason}}, "1"}}});
  }
  return out;
}

std::vector<std::pair<std::string, bool>> ServicesEnabled(const std::vector<Family>& record) {
  // Works from the finished families and not from the record, so the answer agrees with what is
  // written out. For the hourly families the services come in table order: ldap, proxy, mta, then
  // the mailbox service, with the disabled ones included as false. Families without
  // tarvik_service_enabled, such as the daily ones, give an empty list.
  std::vector<std::pair<std::string, bool>> out;
  for (const Family& family : record) {
    if (family.name != kServiceEnabledName) continue;
    for (const promtext::Sample& sample : family.samples) {
      for (const auto& [label, value] : sample.labels) {
        // Compares text with text: Flag and std::to_string write an enabled service as exactly
        // "1".
        if (label == kServiceLabel) out.emplace_back(value, sample.value == "1");
      }
    }
  }
  return out;
}

std::vector<Family> ServiceLastEnabledFamilies(
    const std::vector<std::pair<std::string, double>>& last_enabled) {
  // Built directly and not through Add, so an empty list still yields the family, with no samples
  // in it; Add would have yielded no family.
  Family family{"tarvik_service_last_enabled_timestamp_seconds",
                "When a record of this host last had the service enabled in the directory "
                "(tarvik_service_enabled 1); kept through runs that no longer do.",
                {}};
  for (const auto& [service, when] : last_enabled) {
    // The time is a double that may have a fraction, so promtext::Number writes it, as it does the
    // run's duration and the last success.
    family.samples.push_back({{{kServiceLabel, service}}, promtext::Number(when)});
  }
  return {family};
}

}  // namespace tarvik

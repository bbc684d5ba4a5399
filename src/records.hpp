// The two records the probe prints, as plain data: the hourly inventory of
// the directory and the daily version report. Each member carries its JSON
// key, so that printing and reading a record back share one description; a
// reader of the records (the textfile exporter) needs nothing else of the
// reports that fill them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "json/fields.hpp"

namespace tarvik {

// The hourly record.

struct LdapBlock {
  // The initialisers matter: a local LdapBlock without braces would otherwise hold indeterminate
  // counts. They also mean that a 0 does not tell a count of none from one that was not filled in.
  std::int64_t number_cos = 0;
  std::int64_t number_domain = 0;
  std::int64_t number_alias_domain = 0;
  std::int64_t number_ldap_server = 0;
  // One string, even when number_ldap_server is above 1; how several names share it is settled by
  // the code that fills it, not by this type.
  std::string name_ldap_server;
  // Pairs each JSON key with a pointer to its member. Being static it adds nothing to the size of
  // a record. It has to follow the members, since a static member's initialiser sees only names
  // declared above it. A new member needs an entry here as well: without one it compiles, but has
  // no key.
  static constexpr auto fields =
      std::tuple{json::Field{"number_cos", &LdapBlock::number_cos},
                 json::Field{"number_domain", &LdapBlock::number_domain},
                 json::Field{"number_alias_domain", &LdapBlock::number_alias_domain},
                 json::Field{"number_ldap_server", &LdapBlock::number_ldap_server},
                 json::Field{"name_ldap_server", &LdapBlock::name_ldap_server}};
};

// Same shape as MtaBlock, a count and a string, but with keys of its own, so the two cannot stand
// in for each other.
struct ProxyBlock {
  std::int64_t number_proxy_server = 0;
  std::string name_proxy_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_proxy_server", &ProxyBlock::number_proxy_server},
                 json::Field{"name_proxy_server", &ProxyBlock::name_proxy_server}};
};

struct MtaBlock {
  std::int64_t number_mta_server = 0;
  std::string name_mta_server;
  static constexpr auto fields =
      std::tuple{json::Field{"number_mta_server", &MtaBlock::number_mta_server},
                 json::Field{"name_mta_server", &MtaBlock::name_mta_server}};
};

// Twelve counts and one string. The counts share a type, so a key paired with the wrong one would
// still compile; check the pairs by eye when editing.
struct StoreBlock {
  std::int64_t number_dl = 0;
  std::int64_t number_account = 0;
  std::int64_t number_admin_account = 0;
  std::int64_t number_resource_equipment = 0;
  std::int64_t number_resource_location = 0;
  std::int64_t number_active_account = 0;
  std::int64_t number_maintenance_account = 0;
  std::int64_t number_locked_account = 0;
  std::int64_t number_closed_account = 0;
  // Separate from number_locked_account above, in spite of the close names; each has its own key.
  std::int64_t number_lockout_account = 0;
  std::int64_t number_pending_account = 0;
  std::int64_t number_store_server = 0;
  std::string name_store_server;
  using T = StoreBlock;
  // T is declared anew in each struct that uses it. A tuple copied into another struct needs that
  // struct's own alias, or its pointers still belong to StoreBlock.
  static constexpr auto fields =
      std::tuple{json::Field{"number_dl", &T::number_dl},
                 json::Field{"number_account", &T::number_account},
                 json::Field{"number_admin_account", &T::number_admin_account},
                 json::Field{"number_resource_equipment", &T::number_resource_equipment},
                 json::Field{"number_resource_location", &T::number_resource_location},
                 json::Field{"number_active_account", &T::number_active_account},
                 json::Field{"number_maintenance_account", &T::number_maintenance_account},
                 json::Field{"number_locked_account", &T::number_locked_account},
                 json::Field{"number_closed_account", &T::number_closed_account},
                 json::Field{"number_lockout_account", &T::number_lockout_account},
                 json::Field{"number_pending_account", &T::number_pending_account},
                 json::Field{"number_store_server", &T::number_store_server},
                 json::Field{"name_store_server", &T::name_store_server}};
};

// Groups the four blocks under one key each. A default-constructed inventory is complete, with
// every count 0 and every string empty, so a block can be filled on its own without preparing the
// others.
struct HourlyInventory {
  LdapBlock flux_zimbra_ldap;
  ProxyBlock flux_zimbra_proxy;
  MtaBlock flux_zimbra_mta;
  StoreBlock flux_zimbra_store;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_ldap", &HourlyInventory::flux_zimbra_ldap},
                 json::Field{"flux_zimbra_proxy", &HourlyInventory::flux_zimbra_proxy},
                 json::Field{"flux_zimbra_mta", &HourlyInventory::flux_zimbra_mta},
                 json::Field{"flux_zimbra_store", &HourlyInventory::flux_zimbra_store}};
};

// Adds the outermost key. The description thus nests three deep: number_cos is found under
// flux_zimbra, then flux_zimbra_ldap.
struct HourlyRecord {
  HourlyInventory flux_zimbra;
  static constexpr auto fields = std::tuple{json::Field{"flux_zimbra", &HourlyRecord::flux_zimbra}};
};

// A service that this host's server entry may enable, spelled once in each
// of its forms: as the directory's zimbraServiceEnabled holds it, as a
// failure names it, and as the metrics label it (zimbra_service).
struct ServiceName {
  // The three members are plain pointers to string literals, which live as long as the program, so
  // nothing owns or frees them. Comparing two such pointers with == compares addresses; compare
  // through std::string_view to compare the text.
  const char* enabled;
  // For people to read, so it may differ in case from the other two: "MTA" here against "mta" in
  // both. Matching this form against the directory's value would miss.
  const char* shown;
  const char* label;
};

// The order is enabled, shown, label. All three have one type, so a swap compiles unnoticed. As
// inline constexpr variables these are single objects, however many sources include the header.
inline constexpr ServiceName kLdapService{"ldap", "ldap", "ldap"};
inline constexpr ServiceName kProxyService{"proxy", "proxy", "proxy"};
inline constexpr ServiceName kMtaService{"mta", "MTA", "mta"};
// The record keeps the mailbox service in its store block.
inline constexpr ServiceName kMailboxService{"mailbox", "mailbox", "store"};

// The daily record.

struct ReleaseBlock {
  // Four strings, empty until filled. The version is text and not a number, so comparing two with
  // < orders them by character: "10" comes before "9".
  std::string system;
  std::string version;
  std::string edition;
  std::string patch;
  using T = ReleaseBlock;
  static constexpr auto fields =
      std::tuple{json::Field{"system", &T::system}, json::Field{"version", &T::version},
                 json::Field{"edition", &T::edition}, json::Field{"patch", &T::patch}};
};

// One entry of the suite's module table. Quantity is text in the suite's
// answers, not a number.
struct Module {
  std::string quantity;
  // False until something sets it, so false alone does not tell an unlicensed module from one that
  // no answer mentioned.
  bool licensed = false;
  using T = Module;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::quantity}, json::Field{"licensed", &T::licensed}};
};

// The two modules that can also be switched on for the network edition.
struct NetworkModule {
  // The first two members repeat those of Module. Inheriting them would change the tuple: a
  // pointer to an inherited member has the base's type, here std::string Module::*, not one of
  // NetworkModule.
  std::string quantity;
  bool licensed = false;
  // Its key, enabledOnNE, ends in two capitals and cannot be derived from the member's name by a
  // simple rule.
  bool enabled_on_ne = false;
  using T = NetworkModule;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::quantity}, json::Field{"licensed", &T::licensed},
                 json::Field{"enabledOnNE", &T::enabled_on_ne}};
};

// Seven entries are of type Module and two, mv_delvan and kestovar, of type NetworkModule. Code
// that walks all nine has to cope with both types.
struct Modules {
  Module mv_arden;
  Module mv_brisel;
  Module mv_candor;
  NetworkModule mv_delvan;
  NetworkModule kestovar;
  Module mv_fennik;
  Module mv_gorse;
  Module mv_hallow;
  Module mv_ilex;
  using T = Modules;
  // The keys are the member names in capitalised words without underscores, mv_arden becoming
  // MvArden.
  static constexpr auto fields =
      std::tuple{json::Field{"MvArden", &T::mv_arden},   json::Field{"MvBrisel", &T::mv_brisel},
                 json::Field{"MvCandor", &T::mv_candor}, json::Field{"MvDelvan", &T::mv_delvan},
                 json::Field{"Kestovar", &T::kestovar},  json::Field{"MvFennik", &T::mv_fennik},
                 json::Field{"MvGorse", &T::mv_gorse},   json::Field{"MvHallow", &T::mv_hallow},
                 json::Field{"MvIlex", &T::mv_ilex}};
};

// Twenty-two values, in the same order as in the tuple below. The first_ and last_ members form
// pairs but do not stand together: first_scan opens the list, and last_scan comes twelve places
// later.
struct BackupScan {
  std::int64_t first_scan = 0;
  // Text, like the other build and version members; the counts around it are integers.
  std::string first_morvane_build;
  std::string first_zimbra_version;
  std::int64_t num_new_accounts = 0;
  std::int64_t num_backuped_items = 0;
  std::int64_t num_skipped_accounts = 0;
  std::int64_t num_checked_items = 0;
  std::string first_morvane_version;
  std::string last_zimbra_version;
  std::int64_t num_active_backuped_accounts = 0;
  std::int64_t num_content_files = 0;
  std::int64_t num_up_accounts = 0;
  std::int64_t last_scan = 0;
  std::string last_morvane_build;
  std::int64_t num_new_items = 0;
  std::int64_t last_deep_scan = 0;
  std::int64_t num_deleted_accounts = 0;
  std::int64_t num_checked_accounts = 0;
  std::int64_t items_per_second = 0;
  std::int64_t num_deleted_items = 0;
  std::string last_morvane_version;
  std::int64_t num_up_items = 0;
  using T = BackupScan;
  // Four keys spell MoRvane with a capital R inside the word. A key must stay as it is written
  // here; tidying it would no longer match the suite's answers.
  static constexpr auto fields =
      std::tuple{json::Field{"firstScan", &T::first_scan},
                 json::Field{"firstMoRvaneBuild", &T::first_morvane_build},
                 json::Field{"firstZimbraVersion", &T::first_zimbra_version},
                 json::Field{"numNewAccounts", &T::num_new_accounts},
                 json::Field{"numBackupedItems", &T::num_backuped_items},
                 json::Field{"numSkippedAccounts", &T::num_skipped_accounts},
                 json::Field{"numCheckedItems", &T::num_checked_items},
                 json::Field{"firstMoRvaneVersion", &T::first_morvane_version},
                 json::Field{"lastZimbraVersion", &T::last_zimbra_version},
                 json::Field{"numActiveBackupedAccounts", &T::num_active_backuped_accounts},
                 json::Field{"numContentFiles", &T::num_content_files},
                 json::Field{"numUpAccounts", &T::num_up_accounts},
                 json::Field{"lastScan", &T::last_scan},
                 json::Field{"lastMoRvaneBuild", &T::last_morvane_build},
                 json::Field{"numNewItems", &T::num_new_items},
                 json::Field{"lastDeepScan", &T::last_deep_scan},
                 json::Field{"numDeletedAccounts", &T::num_deleted_accounts},
                 json::Field{"numCheckedAccounts", &T::num_checked_accounts},
                 json::Field{"itemsPerSecond", &T::items_per_second},
                 json::Field{"numDeletedItems", &T::num_deleted_items},
                 json::Field{"lastMoRvaneVersion", &T::last_morvane_version},
                 json::Field{"numUpItems", &T::num_up_items}};
};

// Three of its keys, numCheckedItems, numCheckedAccounts and itemsPerSecond, also occur in
// BackupScan.
struct BackupPurge {
  std::int64_t num_total_accounts = 0;
  std::int64_t num_purged_items = 0;
  std::int64_t num_purged_accounts = 0;
  std::int64_t num_checked_items = 0;
  std::int64_t num_purged_server_conf = 0;
  std::int64_t num_checked_accounts = 0;
  std::int64_t items_per_second = 0;
  std::int64_t num_purged_digests = 0;
  using T = BackupPurge;
  static constexpr auto fields =
      std::tuple{json::Field{"numTotalAccounts", &T::num_total_accounts},
                 json::Field{"numPurgedItems", &T::num_purged_items},
                 json::Field{"numPurgedAccounts", &T::num_purged_accounts},
                 json::Field{"numCheckedItems", &T::num_checked_items},
                 json::Field{"numPurgedServerConf", &T::num_purged_server_conf},
                 json::Field{"numCheckedAccounts", &T::num_checked_accounts},
                 json::Field{"itemsPerSecond", &T::items_per_second},
                 json::Field{"numPurgedDigests", &T::num_purged_digests}};
};

// Keeps the two sets apart under scan and purge. Merged into one flat object, the keys they share
// would collide.
struct BackupStat {
  BackupScan scan;
  BackupPurge purge;
  using T = BackupStat;
  static constexpr auto fields =
      std::tuple{json::Field{"scan", &T::scan}, json::Field{"purge", &T::purge}};
};

// What the suite reports about itself. The fields fall into three runs by
// the command expected to supply them (version: getVersion, licence:
// getLicenseInfo, backup: getBackupInfo), but any answer may set any field.
// The keys are the suite's own, mixed styles and all.
struct SuiteReport {
  // version
  std::string morvane_version;
  // A string of its own beside the version, so either can be empty while the other is filled.
  std::string morvane_commit;
  std::string qvel_version;
  std::string qvel_commit;
  // licence
  std::int64_t date_start = 0;
  // Like date_start a bare integer with no unit in its type; 0 is also what it holds before any
  // answer sets it.
  std::int64_t date_end = 0;
  // False both for a licence reported as not expired and before any answer; the same holds for
  // not_yet_valid, so a report with neither flag set is no proof that a licence was read.
  bool expired = false;
  std::string type;
  std::string customer;
  std::string reseller;
  std::string company;
  // Its key is order_id, with an underscore, among neighbours such as accountCount and
  // licensedUsers.
  std::string order_id;
  std::int64_t account_count = 0;
  // Text, while account_count above is an integer, so comparing the two needs a conversion that
  // can fail, at least for the empty default.
  std::string licensed_users;
  bool not_yet_valid = false;
  bool is_within_grace_interval = false;
  std::int64_t teamchat_active_count = 0;
  bool teamchat_basic_active = false;
  Modules modules;
  std::string server_id;
  bool can_remove_chat_brand = false;
  // backup
  bool exists = false;
  bool readable = false;
  // One of the backup fields, in spite of its general name; the licence has expired and
  // not_yet_valid instead.
  bool valid = false;
  // A data member, not a function as in the standard containers.
  bool empty = false;
  bool lockok = false;
  bool writable = false;
  std::int64_t available_space_for_blobs = 0;
  std::int64_t available_space_for_metadata = 0;
  bool case_sensitive = false;
  // Nested two levels further: numUpItems, for example, is under backupStat, then scan.
  BackupStat backup_stat;
  std::string data_path;
  using T = SuiteReport;
  // All thirty-two entries lie in one flat object, whichever command supplied them, so a key has
  // to be unique across the three runs. A new general name, such as another type or valid, would
  // clash.
  static constexpr auto fields =
      std::tuple{json::Field{"morvane_version", &T::morvane_version},
                 json::Field{"morvane_commit", &T::morvane_commit},
                 json::Field{"qvel_version", &T::qvel_version},
                 json::Field{"qvel_commit", &T::qvel_commit},
                 json::Field{"dateStart", &T::date_start},
                 json::Field{"dateEnd", &T::date_end},
                 json::Field{"expired", &T::expired},
                 json::Field{"type", &T::type},
                 json::Field{"customer", &T::customer},
                 json::Field{"reseller", &T::reseller},
                 json::Field{"company", &T::company},
                 json::Field{"order_id", &T::order_id},
                 json::Field{"accountCount", &T::account_count},
                 json::Field{"licensedUsers", &T::licensed_users},
                 json::Field{"notYetValid", &T::not_yet_valid},
                 json::Field{"isWithinGraceInterval", &T::is_within_grace_interval},
                 json::Field{"teamchatActiveCount", &T::teamchat_active_count},
                 json::Field{"teamchatBasicActive", &T::teamchat_basic_active},
                 json::Field{"modules", &T::modules},
                 json::Field{"serverID", &T::server_id},
                 json::Field{"canRemoveChatBrand", &T::can_remove_chat_brand},
                 json::Field{"exists", &T::exists},
                 json::Field{"readable", &T::readable},
                 json::Field{"valid", &T::valid},
                 json::Field{"empty", &T::empty},
                 json::Field{"lockok", &T::lockok},
                 json::Field{"writable", &T::writable},
                 json::Field{"availableSpaceForBlobs", &T::available_space_for_blobs},
                 json::Field{"availableSpaceForMetadata", &T::available_space_for_metadata},
                 json::Field{"caseSensitive", &T::case_sensitive},
                 json::Field{"backupStat", &T::backup_stat},
                 json::Field{"dataPath", &T::data_path}};
};

// The key flux_zimbra_store is used by the hourly record too, but there it holds a StoreBlock of
// counts and here a ReleaseBlock of strings. Code that handles both records must know which one it
// has before it reads this block.
struct DailyInventory {
  ReleaseBlock flux_zimbra_store;
  SuiteReport flux_zimbra_morvane;
  using T = DailyInventory;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_store", &T::flux_zimbra_store},
                 json::Field{"flux_zimbra_morvane", &T::flux_zimbra_morvane}};
};

// Has the same outermost key as HourlyRecord, so flux_zimbra does not tell the records apart. The
// level below does: flux_zimbra_morvane is described for the daily record alone, flux_zimbra_ldap
// for the hourly one.
struct DailyRecord {
  DailyInventory flux_zimbra;
  static constexpr auto fields = std::tuple{json::Field{"flux_zimbra", &DailyRecord::flux_zimbra}};
};

}  // namespace tarvik

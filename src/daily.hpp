// The daily version report: the mail server's release as `zmcontrol -v`
// prints it, and what the suite's tool says about its own version, licence
// and backup, gathered from three JSON answers into one record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/fields.hpp"

namespace tarvik {

struct ReleaseBlock {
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
  bool licensed = false;
  using T = Module;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::quantity}, json::Field{"licensed", &T::licensed}};
};

// The two modules that can also be switched on for the network edition.
struct NetworkModule {
  std::string quantity;
  bool licensed = false;
  bool enabled_on_ne = false;
  using T = NetworkModule;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::quantity}, json::Field{"licensed", &T::licensed},
                 json::Field{"enabledOnNE", &T::enabled_on_ne}};
};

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
  static constexpr auto fields =
      std::tuple{json::Field{"MvArden", &T::mv_arden},   json::Field{"MvBrisel", &T::mv_brisel},
                 json::Field{"MvCandor", &T::mv_candor}, json::Field{"MvDelvan", &T::mv_delvan},
                 json::Field{"Kestovar", &T::kestovar},  json::Field{"MvFennik", &T::mv_fennik},
                 json::Field{"MvGorse", &T::mv_gorse},   json::Field{"MvHallow", &T::mv_hallow},
                 json::Field{"MvIlex", &T::mv_ilex}};
};

struct BackupScan {
  std::int64_t first_scan = 0;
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
  std::string morvane_commit;
  std::string qvel_version;
  std::string qvel_commit;
  // licence
  std::int64_t date_start = 0;
  std::int64_t date_end = 0;
  bool expired = false;
  std::string type;
  std::string customer;
  std::string reseller;
  std::string company;
  std::string order_id;
  std::int64_t account_count = 0;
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
  bool valid = false;
  bool empty = false;
  bool lockok = false;
  bool writable = false;
  std::int64_t available_space_for_blobs = 0;
  std::int64_t available_space_for_metadata = 0;
  bool case_sensitive = false;
  BackupStat backup_stat;
  std::string data_path;
  using T = SuiteReport;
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

// The envelope of every answer of the suite's tool. Ok is decoded like any
// other member but never looked at: an answer with "ok" false still counts.
struct SuiteAnswer {
  bool ok = false;
  SuiteReport response;
  using T = SuiteAnswer;
  static constexpr auto fields =
      std::tuple{json::Field{"ok", &T::ok}, json::Field{"response", &T::response}};
};

struct DailyInventory {
  ReleaseBlock flux_zimbra_store;
  SuiteReport flux_zimbra_morvane;
  using T = DailyInventory;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_store", &T::flux_zimbra_store},
                 json::Field{"flux_zimbra_morvane", &T::flux_zimbra_morvane}};
};

struct DailyRecord {
  DailyInventory flux_zimbra;
  static constexpr auto fields = std::tuple{json::Field{"flux_zimbra", &DailyRecord::flux_zimbra}};
};

// Fills release from the text of `zmcontrol -v`. Line feeds are removed and
// the text is split at every single space: system is word 2, edition word 3,
// version word 6 up to its first "_", and patch the part of word 6 after that
// "_" up to the next "_" or ".", whichever comes first. Text with fewer than
// seven words, or no "_" in word 6, fills what it has and fails saying why.
Result<void> ParseRelease(std::string_view text, ReleaseBlock& release);

// ParseRelease, with a log line on standard error when the text was not
// understood; the rest of the report is still worth printing.
ReleaseBlock ReadRelease(std::string_view text);

// Decodes one answer of the suite into the envelope, over what earlier
// answers put there, member by member. The result is ignored: an answer
// that cannot be decoded contributes nothing.
void ApplyAnswer(SuiteAnswer& envelope, std::string_view answer);

// Decodes the three answers, in this order, into one envelope, so that a
// member carried by several ends with the last one's value.
void ApplyAnswers(SuiteAnswer& envelope, std::string_view version, std::string_view licence,
                  std::string_view backup);

// Runs the four commands, each to completion and all before anything is
// parsed, and returns the record; the first command that fails is the
// failure.
Result<DailyRecord> RunDaily();

}  // namespace tarvik

// The daily version report: the mail server's release as `zmcontrol -v`
// prints it, and what the suite's tool says about its own version, licence
// and backup, gathered from three JSON answers into one record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/json/fields.hpp"

namespace tarvik {

struct TypeFluxZimbraVersion {
  std::string System;
  std::string Version;
  std::string Edition;
  std::string Patch;
  using T = TypeFluxZimbraVersion;
  static constexpr auto fields =
      std::tuple{json::Field{"system", &T::System}, json::Field{"version", &T::Version},
                 json::Field{"edition", &T::Edition}, json::Field{"patch", &T::Patch}};
};

// One entry of the suite's module table. Quantity is text in the suite's
// answers, not a number.
struct TypeModule {
  std::string Quantity;
  bool Licensed = false;
  using T = TypeModule;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::Quantity}, json::Field{"licensed", &T::Licensed}};
};

// The two modules that can also be switched on for the network edition.
struct TypeModuleNE {
  std::string Quantity;
  bool Licensed = false;
  bool EnabledOnNE = false;
  using T = TypeModuleNE;
  static constexpr auto fields =
      std::tuple{json::Field{"quantity", &T::Quantity}, json::Field{"licensed", &T::Licensed},
                 json::Field{"enabledOnNE", &T::EnabledOnNE}};
};

struct TypeModules {
  TypeModule MvArden;
  TypeModule MvBrisel;
  TypeModule MvCandor;
  TypeModuleNE MvDelvan;
  TypeModuleNE Kestovar;
  TypeModule MvFennik;
  TypeModule MvGorse;
  TypeModule MvHallow;
  TypeModule MvIlex;
  using T = TypeModules;
  static constexpr auto fields =
      std::tuple{json::Field{"MvArden", &T::MvArden},   json::Field{"MvBrisel", &T::MvBrisel},
                 json::Field{"MvCandor", &T::MvCandor}, json::Field{"MvDelvan", &T::MvDelvan},
                 json::Field{"Kestovar", &T::Kestovar}, json::Field{"MvFennik", &T::MvFennik},
                 json::Field{"MvGorse", &T::MvGorse},   json::Field{"MvHallow", &T::MvHallow},
                 json::Field{"MvIlex", &T::MvIlex}};
};

struct TypeScan {
  std::int64_t FirstScan = 0;
  std::string FirstMoRvaneBuild;
  std::string FirstZimbraVersion;
  std::int64_t NumNewAccounts = 0;
  std::int64_t NumBackupedItems = 0;
  std::int64_t NumSkippedAccounts = 0;
  std::int64_t NumCheckedItems = 0;
  std::string FirstMoRvaneVersion;
  std::string LastZimbraVersion;
  std::int64_t NumActiveBackupedAccounts = 0;
  std::int64_t NumContentFiles = 0;
  std::int64_t NumUpAccounts = 0;
  std::int64_t LastScan = 0;
  std::string LastMoRvaneBuild;
  std::int64_t NumNewItems = 0;
  std::int64_t LastDeepScan = 0;
  std::int64_t NumDeletedAccounts = 0;
  std::int64_t NumCheckedAccounts = 0;
  std::int64_t ItemsPerSecond = 0;
  std::int64_t NumDeletedItems = 0;
  std::string LastMoRvaneVersion;
  std::int64_t NumUpItems = 0;
  using T = TypeScan;
  static constexpr auto fields =
      std::tuple{json::Field{"firstScan", &T::FirstScan},
                 json::Field{"firstMoRvaneBuild", &T::FirstMoRvaneBuild},
                 json::Field{"firstZimbraVersion", &T::FirstZimbraVersion},
                 json::Field{"numNewAccounts", &T::NumNewAccounts},
                 json::Field{"numBackupedItems", &T::NumBackupedItems},
                 json::Field{"numSkippedAccounts", &T::NumSkippedAccounts},
                 json::Field{"numCheckedItems", &T::NumCheckedItems},
                 json::Field{"firstMoRvaneVersion", &T::FirstMoRvaneVersion},
                 json::Field{"lastZimbraVersion", &T::LastZimbraVersion},
                 json::Field{"numActiveBackupedAccounts", &T::NumActiveBackupedAccounts},
                 json::Field{"numContentFiles", &T::NumContentFiles},
                 json::Field{"numUpAccounts", &T::NumUpAccounts},
                 json::Field{"lastScan", &T::LastScan},
                 json::Field{"lastMoRvaneBuild", &T::LastMoRvaneBuild},
                 json::Field{"numNewItems", &T::NumNewItems},
                 json::Field{"lastDeepScan", &T::LastDeepScan},
                 json::Field{"numDeletedAccounts", &T::NumDeletedAccounts},
                 json::Field{"numCheckedAccounts", &T::NumCheckedAccounts},
                 json::Field{"itemsPerSecond", &T::ItemsPerSecond},
                 json::Field{"numDeletedItems", &T::NumDeletedItems},
                 json::Field{"lastMoRvaneVersion", &T::LastMoRvaneVersion},
                 json::Field{"numUpItems", &T::NumUpItems}};
};

struct TypePurge {
  std::int64_t NumTotalAccounts = 0;
  std::int64_t NumPurgedItems = 0;
  std::int64_t NumPurgedAccounts = 0;
  std::int64_t NumCheckedItems = 0;
  std::int64_t NumPurgedServerConf = 0;
  std::int64_t NumCheckedAccounts = 0;
  std::int64_t ItemsPerSecond = 0;
  std::int64_t NumPurgedDigests = 0;
  using T = TypePurge;
  static constexpr auto fields =
      std::tuple{json::Field{"numTotalAccounts", &T::NumTotalAccounts},
                 json::Field{"numPurgedItems", &T::NumPurgedItems},
                 json::Field{"numPurgedAccounts", &T::NumPurgedAccounts},
                 json::Field{"numCheckedItems", &T::NumCheckedItems},
                 json::Field{"numPurgedServerConf", &T::NumPurgedServerConf},
                 json::Field{"numCheckedAccounts", &T::NumCheckedAccounts},
                 json::Field{"itemsPerSecond", &T::ItemsPerSecond},
                 json::Field{"numPurgedDigests", &T::NumPurgedDigests}};
};

struct TypeBackupStat {
  TypeScan Scan;
  TypePurge Purge;
  using T = TypeBackupStat;
  static constexpr auto fields =
      std::tuple{json::Field{"scan", &T::Scan}, json::Field{"purge", &T::Purge}};
};

// What the suite reports about itself. The fields fall into three runs by
// the command expected to supply them (version: getVersion, licence:
// getLicenseInfo, backup: getBackupInfo), but any answer may set any field.
// The keys are the suite's own, mixed styles and all.
struct TypeResponse {
  // version
  std::string MorvaneVersion;
  std::string MorvaneCommit;
  std::string QvelVersion;
  std::string QvelCommit;
  // licence
  std::int64_t DateStart = 0;
  std::int64_t DateEnd = 0;
  bool Expired = false;
  std::string Type;
  std::string Customer;
  std::string Reseller;
  std::string Company;
  std::string OrderID;
  std::int64_t AccountCount = 0;
  std::string LicensedUsers;
  bool NotYetValid = false;
  bool IsWithinGraceInterval = false;
  std::int64_t TeamchatActiveCount = 0;
  bool TeamchatBasicActive = false;
  TypeModules Modules;
  std::string ServerID;
  bool CanRemoveChatBrand = false;
  // backup
  bool Exists = false;
  bool Readable = false;
  bool Valid = false;
  bool Empty = false;
  bool Lockok = false;
  bool Writable = false;
  std::int64_t AvailableSpaceForBlobs = 0;
  std::int64_t AvailableSpaceForMetadata = 0;
  bool CaseSensitive = false;
  TypeBackupStat BackupStat;
  std::string DataPath;
  using T = TypeResponse;
  static constexpr auto fields =
      std::tuple{json::Field{"morvane_version", &T::MorvaneVersion},
                 json::Field{"morvane_commit", &T::MorvaneCommit},
                 json::Field{"qvel_version", &T::QvelVersion},
                 json::Field{"qvel_commit", &T::QvelCommit},
                 json::Field{"dateStart", &T::DateStart},
                 json::Field{"dateEnd", &T::DateEnd},
                 json::Field{"expired", &T::Expired},
                 json::Field{"type", &T::Type},
                 json::Field{"customer", &T::Customer},
                 json::Field{"reseller", &T::Reseller},
                 json::Field{"company", &T::Company},
                 json::Field{"order_id", &T::OrderID},
                 json::Field{"accountCount", &T::AccountCount},
                 json::Field{"licensedUsers", &T::LicensedUsers},
                 json::Field{"notYetValid", &T::NotYetValid},
                 json::Field{"isWithinGraceInterval", &T::IsWithinGraceInterval},
                 json::Field{"teamchatActiveCount", &T::TeamchatActiveCount},
                 json::Field{"teamchatBasicActive", &T::TeamchatBasicActive},
                 json::Field{"modules", &T::Modules},
                 json::Field{"serverID", &T::ServerID},
                 json::Field{"canRemoveChatBrand", &T::CanRemoveChatBrand},
                 json::Field{"exists", &T::Exists},
                 json::Field{"readable", &T::Readable},
                 json::Field{"valid", &T::Valid},
                 json::Field{"empty", &T::Empty},
                 json::Field{"lockok", &T::Lockok},
                 json::Field{"writable", &T::Writable},
                 json::Field{"availableSpaceForBlobs", &T::AvailableSpaceForBlobs},
                 json::Field{"availableSpaceForMetadata", &T::AvailableSpaceForMetadata},
                 json::Field{"caseSensitive", &T::CaseSensitive},
                 json::Field{"backupStat", &T::BackupStat},
                 json::Field{"dataPath", &T::DataPath}};
};

// The envelope of every answer of the suite's tool. Ok is decoded like any
// other member but never looked at: an answer with "ok" false still counts.
struct TemplateGetVersion {
  bool Ok = false;
  TypeResponse Response;
  using T = TemplateGetVersion;
  static constexpr auto fields =
      std::tuple{json::Field{"ok", &T::Ok}, json::Field{"response", &T::Response}};
};

struct FluxZimbraDaily {
  TypeFluxZimbraVersion FluxZimbraStore;
  TypeResponse FluxZimbraMorvane;
  using T = FluxZimbraDaily;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra_store", &T::FluxZimbraStore},
                 json::Field{"flux_zimbra_morvane", &T::FluxZimbraMorvane}};
};

struct TemplateJsonInfluxDaily {
  FluxZimbraDaily FluxZimbra;
  static constexpr auto fields =
      std::tuple{json::Field{"flux_zimbra", &TemplateJsonInfluxDaily::FluxZimbra}};
};

// The release block as read from `zmcontrol -v`, and why it may be
// incomplete: Err is empty when the text had the expected shape.
struct ReleaseResult {
  TypeFluxZimbraVersion Release;
  std::string Err;
};

// Line feeds are removed and the text is split at every single space:
// System is word 2, Edition word 3, Version word 6 up to its first "_", and
// Patch the part of word 6 after that "_" up to the next ".". Text with fewer
// than seven words, or no "_" in word 6, fills what it has and sets Err.
ReleaseResult ParseRelease(std::string_view text);

// ParseRelease, with a log line on standard error when the text was not
// understood; the rest of the report is still worth printing.
TypeFluxZimbraVersion ReadRelease(std::string_view text);

// Decodes the three answers, in this order, into one envelope, so that a
// member carried by several ends with the last one's value. Each decode's
// result is ignored: an answer that cannot be decoded contributes nothing.
void ApplyAnswers(TemplateGetVersion& envelope, std::string_view version, std::string_view licence,
                  std::string_view backup);

// Runs the four commands, each to completion and all before anything is
// parsed, and fills the record. A command that fails ends the run inside.
void RunDaily(TemplateJsonInfluxDaily& out);

}  // namespace tarvik

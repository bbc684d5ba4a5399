// The printed records' texts that several tests compare against.
#pragma once

#include <string_view>

namespace tarvik::testing {

// Every suite member at its initial value.
inline constexpr std::string_view kEmptySuite =
    R"("morvane_version":"","morvane_commit":"","qvel_version":"","qvel_commit":"",)"
    R"("dateStart":0,"dateEnd":0,"expired":false,"type":"","customer":"","reseller":"",)"
    R"("company":"","order_id":"","accountCount":0,"licensedUsers":"","notYetValid":false,)"
    R"("isWithinGraceInterval":false,"teamchatActiveCount":0,"teamchatBasicActive":false,)"
    R"("modules":{)"
    R"("MvArden":{"quantity":"","licensed":false},)"
    R"("MvBrisel":{"quantity":"","licensed":false},)"
    R"("MvCandor":{"quantity":"","licensed":false},)"
    R"("MvDelvan":{"quantity":"","licensed":false,"enabledOnNE":false},)"
    R"("Kestovar":{"quantity":"","licensed":false,"enabledOnNE":false},)"
    R"("MvFennik":{"quantity":"","licensed":false},)"
    R"("MvGorse":{"quantity":"","licensed":false},)"
    R"("MvHallow":{"quantity":"","licensed":false},)"
    R"("MvIlex":{"quantity":"","licensed":false}},)"
    R"("serverID":"","canRemoveChatBrand":false,)"
    R"("exists":false,"readable":false,"valid":false,"empty":false,"lockok":false,)"
    R"("writable":false,"availableSpaceForBlobs":0,"availableSpaceForMetadata":0,)"
    R"("caseSensitive":false,)"
    R"("backupStat":{"scan":{)"
    R"("firstScan":0,"firstMoRvaneBuild":"","firstZimbraVersion":"","numNewAccounts":0,)"
    R"("numBackupedItems":0,"numSkippedAccounts":0,"numCheckedItems":0,)"
    R"("firstMoRvaneVersion":"","lastZimbraVersion":"","numActiveBackupedAccounts":0,)"
    R"("numContentFiles":0,"numUpAccounts":0,"lastScan":0,"lastMoRvaneBuild":"",)"
    R"("numNewItems":0,"lastDeepScan":0,"numDeletedAccounts":0,"numCheckedAccounts":0,)"
    R"("itemsPerSecond":0,"numDeletedItems":0,"lastMoRvaneVersion":"","numUpItems":0},)"
    R"("purge":{"numTotalAccounts":0,"numPurgedItems":0,"numPurgedAccounts":0,)"
    R"("numCheckedItems":0,"numPurgedServerConf":0,"numCheckedAccounts":0,)"
    R"("itemsPerSecond":0,"numPurgedDigests":0}},)"
    R"("dataPath":"")";

// A whole hourly record as the probe prints it, for the companion's tests.
inline constexpr std::string_view kSampleHourly =
    R"({"flux_zimbra":{"flux_zimbra_ldap":{"number_cos":3,"number_domain":2,)"
    R"("number_alias_domain":1,"number_ldap_server":1,"name_ldap_server":"mail.example.com"},)"
    R"("flux_zimbra_proxy":{"number_proxy_server":0,"name_proxy_server":""},)"
    R"("flux_zimbra_mta":{"number_mta_server":1,"name_mta_server":"mail.example.com"},)"
    R"("flux_zimbra_store":{"number_dl":2,"number_account":9,"number_admin_account":2,)"
    R"("number_resource_equipment":1,"number_resource_location":1,"number_active_account":4,)"
    R"("number_maintenance_account":1,"number_locked_account":1,"number_closed_account":1,)"
    R"("number_lockout_account":1,"number_pending_account":1,"number_store_server":1,)"
    R"("name_store_server":"mail.example.com"}}})";

}  // namespace tarvik::testing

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

}  // namespace tarvik::testing

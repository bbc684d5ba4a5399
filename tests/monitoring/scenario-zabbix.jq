# Turns the scenario table (scenarios.jsonnet, as JSON) into cases that
# check-zabbix replays (the form of zabbix-cases.json): one host for each
# checkpoint of each row that the Zabbix route can replay there, with the
# daily records that the row's timeline has sent by then, each as the
# suite's answers with its dates relative to the checkpoint (so that the
# server's clock stands for it), and the alerts expected at it.
#
#   jq --slurpfile macros MACROS.json -f scenario-zabbix.jq TABLE.json
#
# MACROS.json is the Zabbix route's names of the settings
# (zabbix.libsonnet's `macros`). Output: {cases: [...], cannot: [{row,
# why}]}: the rows left out, and why.
def dur:
  if type == "number" then .
  else (if startswith("-") then -1 else 1 end) as $sign
    | [scan("([0-9]+)([dhms]?)") | (.[0] | tonumber) * ({"d": 86400, "h": 3600, "m": 60, "s": 1, "": 1}[.[1]])]
    | add * $sign
  end;
. as $table
| $macros[0] as $names
| ["TarvikBackupNeverRan", "TarvikBackupOld", "TarvikBackupTargetUnusable", "TarvikLicenceExpired",
   "TarvikLicenceWithinGrace", "TarvikLicenceEndingSoon", "TarvikLicenceNotYetValid",
   "TarvikLicenceUsageHigh"] as $daily_alerts
| ["backup_max_age_seconds", "licence_ending_seconds", "licence_usage_ratio"] as $daily_settings
# The daily runs of a row up to the time $until, as in scenario-plan.jq.
| def runs($row; $until):
    [$row.timeline[] | select(has("daily"))] | sort_by(.at | dur) as $evs
    | [range(0; $evs | length) as $i
       | $evs[$i] as $e | ($e.at | dur) as $t0
       | (if $i + 1 < ($evs | length) then $evs[$i + 1].at | dur else $until + 1 end) as $next
       | if $e.every then range($t0; [$next, $until + 1] | min; $e.every | dur) | {t: ., what: $e.daily}
         else {t: $t0, what: $e.daily} end
       | select(.t <= $until)];
  def why_not($row):
    (if $row.awaits | type == "object" then $row.awaits.zabbix else $row.awaits end) as $awaits
    | if $row.cannot.zabbix? then $row.cannot.zabbix
    elif $awaits then "it awaits a change: \($awaits)"
    elif [$row.timeline[] | select(.restart)] | length > 0 then
      "a restart: check-zabbix's own cases hold what a Zabbix server keeps (its triggers' state in the database)"
    elif [$row.timeline[] | select(.daily? | type == "string")] | length > 0 then
      "a failed or unreadable daily run: check-zabbix's own cases run them through tarvik-zabbix"
    elif [$row.timeline[] | select(.settings) | .settings | keys[] | select(. as $s | $daily_settings | index($s) | not)] | length > 0 then
      "a setting other than a daily threshold: its ages run on the Zabbix server's clock, which a replay cannot move"
    elif [$row.timeline[] | select(.hourly? | type == "object" and . != {})] | length > 0 then
      "the hourly record's facts: one directory serves every host here"
    elif [$row.checkpoints[] | (.firing // []) + (.pending // []) | .[] | (if type == "string" then . else .alert end)
          | select(. as $a | $daily_alerts | index($a) | not)] | length > 0 then
      "an alert of the hourly record or of the files: one directory serves every host here, and ages run on the server's clock"
    elif [$row.checkpoints[] as $c | runs($row; $c.at | dur) | select(length == 0)] | length > 0 then
      "a checkpoint with no daily record"
    else null end;
  # A daily run's facts as the suite's answers, dates from the checkpoint $t.
  def answers($run; $t):
    ($table.defaults.daily * $run.what) as $f
    | (if $f.dates == "s" then "s" else "ms" end) as $unit
    | def date($v; $from): if $v == 0 or $v == "0" then 0 else {seconds: (($v | dur) - $from), unit: $unit} end;
    {
      licence: {
        dateStart: date($f.licence.start; $t), dateEnd: date($f.licence.end; $t),
        expired: $f.licence.expired, notYetValid: $f.licence.not_yet_valid,
        isWithinGraceInterval: $f.licence.within_grace,
        accountCount: $f.licence.accounts, licensedUsers: ($f.licence.users | tostring),
      },
      backup: (if $f.backup.configured then
        # The scan's age is judged when its record arrives.
        {"backupStat.scan.lastScan": (if $f.backup.last_scan == null then {seconds: (-3 * 3600), unit: $unit}
                                      else date($f.backup.last_scan; $run.t) end)}
        + $f.backup.checks
      else null end),
    };
  def name_of: if type == "string" then . else [.alert, .mode, .check, .zimbra_service] | map(select(. != null)) | join(":") end;
  {
    cases: [$table.rows[] as $row | select(why_not($row) == null)
      | range(0; $row.checkpoints | length) as $i | $row.checkpoints[$i] as $c | ($c.at | dur) as $t
      | runs($row; $t) as $rs
      | {
          host: "\($row.name).c\($i + 1)",
          case: "the scenario \($row.name) at \($c.at)",
          before: [$rs[:-1][-1:][] | answers(.; $t)],
          macros: ([$row.timeline[] | select(.settings and (.at | dur) <= $t)] | sort_by(.at | dur) | map(.settings) | add // {}
                   | with_entries({key: "{$\($names[.key])}",
                                   value: (if .key == "licence_usage_ratio" then .value * 100 else .value end | tostring)})),
          problems: [(($c.firing // []) + ($c.pending // []))[] | name_of],
        } + answers($rs[-1]; $t)],
    cannot: [$table.rows[] | {row: .name, why: why_not(.)} | select(.why != null)],
  }

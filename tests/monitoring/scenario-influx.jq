# What Telegraf writes to InfluxDB for the hosts of a scenario plan
# (scenario-plan.jq), with the checkpoint at T0:
#   records  in InfluxDB's line protocol, one point of a mode's measurement
#            for each successful run of the 8 days before it, its fields as
#            Telegraf's JSON parser makes them of the record
#            (packaging/telegraf/tarvik.conf; tests/standins/telegraf-json);
#   gathers  the gathers of each host's exec inputs, for the stand-in of
#            Telegraf's internal input (tests/standins/telegraf-internal):
#            Telegraf started 10 minutes before the host's first run, and
#            each run a gather, failed where the run failed or its record
#            did not parse.
#
#   jq -r --argjson t0 SECONDS --arg part records|gathers -f scenario-influx.jq PLAN.json
def ns: . * 1000000000 | floor | tostring;
def date($f): if . == 0 then 0 else (. + $t0) * (if $f.dates == "ms" then 1000 else 1 end) end;
def bool: if . then "true" else "false" end;
def n: if . then 1 else 0 end;
.hosts[] as $h
| if $part == "gathers" then
    select($h.runs | length > 0)
    | "\($h.runs | map(.t) | min - 600 + $t0) \($h.instance) start",
      ($h.runs[] | "\(.t + $t0) \($h.instance) tarvik_\(.mode) \(if .what == "ok" then "ok" else "fail" end)")
  else ($h.runs | map(select(.what == "ok"))[] |
    "flux_zimbra_flux_zimbra_" as $p
    | if .mode == "hourly" then
        .facts as $f
        | "tarvik_hourly,host=\($h.instance) \($p)store_number_account=1000,\($p)store_number_lockout_account=\($f.lockout),"
          + "\($p)ldap_number_ldap_server=\($f.services.ldap | n),\($p)proxy_number_proxy_server=\($f.services.proxy | n),"
          + "\($p)mta_number_mta_server=\($f.services.mta | n),\($p)store_number_store_server=\($f.services.store | n) "
          + (.t + $t0 | ns)
      else
        .facts as $f | "\($p)morvane_" as $m
        | "tarvik_daily,host=\($h.instance) \($m)accountCount=\($f.licence.accounts),"
          + "\($m)licensedUsers=\"\($f.licence.users)\",licensed_users=\(if $f.licence.users | type == "number" then $f.licence.users else 0 end)i,"
          + "\($m)expired=\($f.licence.expired | bool),\($m)notYetValid=\($f.licence.not_yet_valid | bool),"
          + "\($m)isWithinGraceInterval=\($f.licence.within_grace | bool),"
          + "\($m)dateStart=\($f.licence.start | date($f)),\($m)dateEnd=\($f.licence.end | date($f)),"
          + "\($m)dataPath=\"\(if $f.backup.configured then "/opt/zimbra/backup/morvane" else "" end)\","
          + ([$f.backup.checks | to_entries[] | "\($m)\(.key)=\(.value | bool)"] | join(","))
          + ",\($m)backupStat_scan_lastScan=\($f.backup.last_scan | date($f)),report_time=\((.t + $t0) * 1000)i "
          + (.t + $t0 | ns)
      end)
  end

# Turns the scenario table (scenarios.jsonnet, as JSON) into what a route
# replays: one host for each checkpoint of each row, with the series the
# exporter serves for it in the textfile companion's shape, as snapshots over
# the $window seconds before the checkpoint, and the alerts expected there.
#
#   jq --arg route ROUTE --argjson window SECONDS -f scenario-plan.jq TABLE.json
#
# Times are seconds relative to the host's checkpoint; a series value that
# is a time carries "time": the route adds its own clock to it (and "scale":
# 1000 for a date the suite reports in milliseconds). A route whose clock
# cannot carry dates in milliseconds (promtool's starts at the epoch, where
# they fall below the bound above which the rules read milliseconds) gets
# every suite date in seconds.
def dur:
  if type == "number" then .
  else (if startswith("-") then -1 else 1 end) as $sign
    | [scan("([0-9]+)([dhms]?)") | (.[0] | tonumber) * ({"d": 86400, "h": 3600, "m": 60, "s": 1, "": 1}[.[1]])]
    | add * $sign
  end;
def bool: if . then 1 else 0 end;
def key($name; $labels): $name + "{" + ([$labels | to_entries[] | "\(.key)=\"\(.value)\""] | join(",")) + "}";
def series($name; $labels; $v): {(key($name; $labels)): {v: $v}};
def time_series($name; $labels; $v): {(key($name; $labels)): {v: $v, time: true}};

. as $table
| ["hourly", "daily"] as $modes
| ["exists", "readable", "valid", "lockok", "writable"] as $checks
| ["ldap", "proxy", "mta", "store"] as $services
| ["mode", "zimbra_service", "check", "setting", "problem"] as $telling
# Every run of each mode of a row up to the time $until: an event's `every`
# repeats it until the mode's next event.
| def runs($row; $mode; $until):
    [$row.timeline[] | select(has($mode))] | sort_by(.at | dur) as $evs
    | [range(0; $evs | length) as $i
       | $evs[$i] as $e | ($e.at | dur) as $t0
       | (if $i + 1 < ($evs | length) then $evs[$i + 1].at | dur else $until + 1 end) as $next
       | (if $e.every then $e.every | dur else null end) as $every
       | if $every == null then {t: $t0, what: $e[$mode]}
         else range($t0; [$next, $until + 1] | min; $every) | {t: ., what: $e[$mode]} end
       | select(.t <= $until)];
  def ok: .what | type == "object";
  # The facts of a successful run, over the defaults.
  def facts($mode):
    . as $r | $table.defaults[$mode] * $r.what
    | if $mode == "daily" and .backup.last_scan == null then .backup.last_scan = ($r.t - 3 * 3600 | tostring) else . end;
  # The series of a mode's file after the runs $rs, the last one readable.
  def file($host; $mode; $rs):
    {instance: $host, job: "node"} as $base
    | $rs[-1] as $last
    | [$rs[] | select(ok)] as $oks
    | $oks[-1] as $lastok
    | series("tarvik_build_info"; $base + {mode: $mode, version: "1.4.0"}; 1)
    + series("tarvik_probe_success"; $base + {mode: $mode}; $last | ok | bool)
    + series("tarvik_probe_duration_seconds"; $base + {mode: $mode}; 1.5)
    + (if $lastok then time_series("tarvik_probe_last_success_timestamp_seconds"; $base + {mode: $mode}; $lastok.t) else {} end)
    + (if $last | ok then {} else series("tarvik_probe_failure_info"; $base + {mode: $mode, reason: "tarvik: the run failed"}; 1) end)
    + time_series("node_textfile_mtime_seconds"; $base + {file: "/var/lib/prometheus/node-exporter/tarvik_\($mode).prom"}; $last.t)
    + if $lastok == null then {}
      elif $mode == "hourly" then
        ($lastok | facts("hourly")) as $f
        | ([$services[] as $s | series("tarvik_service_enabled"; $base + {zimbra_service: $s}; $f.services[$s] | bool)] | add)
        + ([$services[] as $s | [$oks[] | select(facts("hourly").services[$s]) | .t] | select(length > 0)
            | time_series("tarvik_service_last_enabled_timestamp_seconds"; $base + {zimbra_service: $s}; .[-1])] | add // {})
        + series("tarvik_accounts"; $base + {status: "lockout"}; $f.lockout)
        + series("tarvik_accounts"; $base + {status: "active"}; 1000)
      else
        ($lastok | facts("daily")) as $f
        | (if $f.dates == "ms" and $route != "promtool" then 1000 else 1 end) as $scale
        | def date($name; $v):
            if $v == 0 then series($name; $base; 0)
            else {(key($name; $base)): {v: ($v | dur), time: true, scale: $scale}} end;
        date("tarvik_suite_licence_start_raw"; $f.licence.start)
        + date("tarvik_suite_licence_end_raw"; $f.licence.end)
        + series("tarvik_suite_licence_expired"; $base; $f.licence.expired | bool)
        + series("tarvik_suite_licence_not_yet_valid"; $base; $f.licence.not_yet_valid | bool)
        + series("tarvik_suite_licence_within_grace"; $base; $f.licence.within_grace | bool)
        + series("tarvik_suite_licence_accounts"; $base; $f.licence.accounts)
        + (if $f.licence.users | type == "number" then series("tarvik_suite_licence_users"; $base; $f.licence.users) else {} end)
        + series("tarvik_suite_backup_configured"; $base; $f.backup.configured | bool)
        + ([$checks[] as $c | series("tarvik_suite_backup_check"; $base + {check: $c}; $f.backup.checks[$c] | bool)] | add)
        + date("tarvik_suite_backup_last_scan_raw"; $f.backup.last_scan)
      end;
  # What the exporter serves for a host at the time $t.
  def exporter($host; $row; $t):
    {instance: $host, job: "node"} as $base
    | (reduce $modes[] as $m ({}; .[$m] = runs($row; $m; $t))) as $by
    | ([$modes[] | select(($by[.] | length) > 0 and $by[.][-1].what == "unreadable")] | length > 0) as $unreadable
    | series("up"; $base; 1) + series("node_textfile_scrape_error"; $base; $unreadable | bool)
    + ([$modes[] as $m | $by[$m] | select(length > 0 and .[-1].what != "unreadable") | file($host; $m; .)] | add // {});
  def expected($c; $state):
    [($c[$state] // [])[] | (if type == "string" then {alert: .} else . end) as $a
     | {alertname: $a.alert, alertstate: $state, global: ($a.global // false)}
       + ([$telling[] as $l | select($a | has($l)) | {($l): $a[$l]}] | add // {})];

  [$table.rows[] as $row | range(0; $row.checkpoints | length) as $i
   | $row.checkpoints[$i] as $c | ($c.at | dur) as $t | "\($row.name).c\($i + 1)" as $host
   | ([$t - $window] + [$modes[] as $m | runs($row; $m; $t)[] | .t | select(. > $t - $window)] | unique) as $changes
   | {
       instance: $host,
       row: $row.name,
       checkpoint: $c.at,
       why: ($row.why // null),
       restarted: ([$row.timeline[] | select(.restart and (.at | dur) <= $t)] | length > 0),
       settings: ([$row.timeline[] | select(.settings and (.at | dur) <= $t)] | sort_by(.at | dur) | map(.settings) | add // {}),
       cannot: ($row.cannot[$route]? // null),
       awaits: ($row.awaits // null),
       expect: (expected($c; "firing") + expected($c; "pending")),
       # Every run of the 8 days before the checkpoint, with its facts, for
       # a route that stores the records themselves.
       runs: [$modes[] as $m | runs($row; $m; $t)[] | select(.t > $t - 8 * 86400)
              | {mode: $m, t: (.t - $t), what: (if ok then "ok" else .what end),
                 facts: (if ok then facts($m)
                   | if $m == "daily" then
                       def rel: if . == 0 then 0 else (dur - $t) end;
                       .licence.start |= rel | .licence.end |= rel | .backup.last_scan |= rel
                     else . end
                   else null end)}],
       snapshots: [$changes[] as $s | {t: ($s - $t), series: (exporter($host; $row; $s)
         | map_values(if .time then .v -= $t else . end))}]
     }]
| {route: $route, window: $window, telling: $telling, hosts: .}

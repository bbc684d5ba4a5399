# The scenario table's plan (scenario-plan.jq) as check_tarvik's cases: for
# each host (a checkpoint of a row), the files tarvik-textfile had written
# by then, and for each check the state that the alerts expected there give
# (the worst of their severities; UNKNOWN where the facts are not known).
#
#   jq --argjson now SECONDS --slurpfile checks checks.json -f scenario-nagios.jq PLAN.json
#
# A host whose row expects an alert that this route cannot express, or
# whose settings it cannot take as arguments, is given with `skip`, and a
# row that awaits a change for this route with `awaits`.
$checks[0] as $cat
| def rank: {"OK": 0, "WARNING": 1, "UNKNOWN": 2, "CRITICAL": 3}[.];
  def state_of($severity): if $severity == "critical" then "CRITICAL" else "WARNING" end;
  def code: {"OK": 0, "WARNING": 1, "CRITICAL": 2, "UNKNOWN": 3}[.];
  def fixed: split("{")[0];
  # A setting edit as check_tarvik's arguments, by the check it belongs to.
  def arg($name; $v):
    {backup_max_age_seconds: {backup: "-c \($v)"},
     licence_ending_seconds: {licence: "-w \($v):"},
     licence_usage_ratio: {licence: "-u @\($v * 100):"},
     hourly_stale_seconds: {"runs-hourly": "-w \($v)"},
     daily_stale_seconds: {"runs-daily": "-w \($v)"},
     known_seconds: {backup: "-k \($v)", licence: "-k \($v)", services: "-k \($v)"},
     service_hold_seconds: {services: "--hold \($v)"}}[$name] // {};
  [{id: "runs-hourly", check: "runs", mode: "hourly", args: "runs -m hourly"},
   {id: "runs-daily", check: "runs", mode: "daily", args: "runs -m daily"},
   {id: "backup", check: "backup", mode: "daily", args: "backup"},
   {id: "licence", check: "licence", mode: "daily", args: "licence"},
   {id: "services", check: "services", mode: "hourly", args: "services"}] as $judged
| [.hosts[] as $h
   | ([$h.snapshots[] | select(.t <= 0)] | last | .series) as $series
   | ($h.settings | to_entries | map(select(.value | type != "number" or . != .)) | map(.key)) as $odd
   | ([$h.expect[] | .alertname | select($cat.alerts[.] == null)] | unique) as $cannot
   | (reduce ($h.settings | to_entries[] | select(.value | type == "number")) as $s
        ({}; . as $a | arg($s.key; $s.value) | to_entries
          | reduce .[] as $e ($a; .[$e.key] = ((.[$e.key] // "") + " " + $e.value)))) as $extra
   | ($h.settings.known_seconds // $cat.settings.known_seconds.default) as $known
   # Each mode's file: its lines and its time, "unreadable", or null.
   | (reduce ("hourly", "daily") as $m ({};
        ([$h.runs[] | select(.mode == $m and .t <= 0)] | last) as $last
        | .[$m] =
          if $last == null then null
          elif $last.what == "unreadable" then "unreadable"
          else {
            mtime: ($series | to_entries[] | select(.key | test("^node_textfile_mtime_seconds.*tarvik_\($m)\\.prom"))
                    | .value.v + $now),
            lines: [$series | to_entries[]
              | select(.key | test("^(up|node_)") | not)
              | select((.key | test("mode=\"")) and (.key | test("mode=\"\($m)\"")) or
                       ((.key | test("mode=\"")) | not) and
                       (if $m == "daily" then .key | test("^tarvik_suite_") else .key | test("^tarvik_suite_") | not end))
              | .key + " " + (if .value.time then ((.value.v + $now) * (.value.scale // 1)) else .value.v end | tostring)]
          } end)) as $files
   | {
       name: $h.instance,
       why: $h.why,
       skip: (if $cannot != [] then "expects \($cannot | join(", ")), which this route cannot express"
              elif $odd != [] then "its settings \($odd | join(", ")) are no number to pass"
              elif $h.cannot then $h.cannot else null end),
       awaits: (if ($h.awaits | type) == "string" then $h.awaits else ($h.awaits.nagios // null) end),
       files: ($files | map_values(if type == "object" then {mtime, text: (.lines | join("\n") + "\n")} else . end)),
       services: [$judged[] as $j
         | [$h.expect[] | select($cat.alerts[.alertname].check == $j.check and ($j.check != "runs" or .mode == $j.mode))
            | {state: state_of($cat.alerts[.alertname].severity), text: ($cat.alerts[.alertname].summary | fixed)}]
         | sort_by(-(.state | rank)) as $fired
         | $files[$j.mode] as $f
         | (if $fired != [] then $fired[0]
            elif $f == null or $f == "unreadable" then {state: "UNKNOWN", text: ""}
            elif $j.check == "runs" then {state: "OK", text: ""}
            else
              ([$f.lines[] | select(startswith("tarvik_probe_last_success_timestamp_seconds"))
                | split(" ")[1] | tonumber] | first) as $last
              | if $last == null or $now - $last > $known then {state: "UNKNOWN", text: ""}
                else {state: "OK", text: ""} end
            end) as $want
         | {id: $j.id, args: ($j.args + ($extra[$j.id] // "")), code: ($want.state | code),
            text: ("TARVIK " + $want.state + " - " + $want.text)}]
     }]

# The promtool unit tests of one settings variant of the scenario plan
# (scenario-plan.jq): one test with every host of the variant, each
# checkpoint at the same evaluation time, which lies far enough from the
# epoch that every date the host's files hold is after it (the rules read
# a date of 0 or less as none). Every input is sampled each minute, as a
# scrape would be; a series that the exporter no longer serves ends with
# "stale", as Prometheus marks it.
#
#   jq --arg variant JSON --argjson rule_files '[...]' --argjson groups '[...]' -f scenario-promtool.jq PLAN.json
def tokens($host; $key; $e; $window):
  [range($e - $window; $e + 1; 60) as $p
   | ($p - $e) as $r
   | ([$host.snapshots[] | select(.t <= $r)] | last | .series[$key]) as $s
   | if $s == null then null elif $s.time then ($s.v + $e) * ($s.scale // 1) else $s.v end];
def notation:
  reduce .[] as $v ({out: [], prev: null};
    .out += [if $v != null then ($v | tostring) elif .prev != null then "stale" else "_" end] | .prev = $v)
  | .out | join(" ");
def promlabels: "{" + ([to_entries[] | "\(.key)=\"\(.value)\""] | join(",")) + "}";

.window as $window
| .telling as $telling
| [.hosts[] | select((.settings | tojson) == $variant and .cannot == null)] as $hosts
# The evaluation time: a whole hour past the window and the oldest end or
# scan date (a start date before the epoch reads as none, which is as good
# as past for every rule).
| (([$window] + [$hosts[].snapshots[].series | to_entries[]
     | select(.value.time and (.key | test("^tarvik_suite_(licence_end|backup_last_scan)_raw\\{")) and .value.v < 0)
     | -.value.v]
   | max / 3600 | floor + 2) * 3600) as $e
| def query($sel): "group by (\((["instance", "alertname", "alertstate"] + $telling) | join(", "))) (ALERTS\($sel))";
{
  rule_files: $rule_files,
  evaluation_interval: "1m",
  group_eval_order: $groups,
  tests: [{
    name: "scenarios with the settings \($variant)",
    interval: "1m",
    input_series: [$hosts[] as $h
      | ([$h.snapshots[].series | keys[]] | unique)[] as $k
      | {series: $k, values: ("_x\(($e - $window) / 60) " + (tokens($h; $k; $e; $window) | notation))}],
    promql_expr_test: ([$hosts[] as $h | {
        expr: query("{instance=\"\($h.instance)\"}"),
        eval_time: "\($e)s",
        exp_samples: [$h.expect[] | select(.global | not) | {labels: (del(.global) + {instance: $h.instance} | promlabels), value: 1}]
      }] + [{
        expr: query("{instance=\"\"}"),
        eval_time: "\($e)s",
        exp_samples: ([$hosts[].expect[] | select(.global) | del(.global) | promlabels] | unique | map({labels: ., value: 1}))
      }])
  }]
}

// The Prometheus route: the recorded series its alerts read, the settings
// that only this route has, and the rendering of tarvik.rules.yml and
// tarvik.settings.yml from the catalogue.
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

local setting(name) = 'tarvik:setting:' + name;
local threshold(name) = 'tarvik:threshold:' + name;
local known(mode) = 'tarvik:known:' + mode;

// A threshold's value for the alert's host in a sentence, read when the
// alert's texts are rendered (so that an edited setting shows in them).
local settingText(name) =
  local s = catalogue.settings[name];
  local u = text.shown[s.shown];
  local plural =
    if u.one == u.many then ''
    else '{{ if ne .Value 1.0 }}%s{{ end }}' % std.substr(u.many, std.length(u.one), std.length(u.many) - std.length(u.one));
  '{{ range printf "%s{job=%%q,instance=%%q}%s" $labels.job $labels.instance | query }}{{ printf "%%.6g" .Value }} %s%s{{ end }}'
  % [threshold(name), if u.per == 1 then '' else ' / ' + text.number(u.per), u.one, plural];

// The alerts' words on this route (see alerts.libsonnet).
local words = {
  host: '{{ $labels.instance }}',
  mode: '{{ $labels.mode }}',
  byMode(hourly, daily): '{{ if eq $labels.mode "daily" }}%s{{ else }}%s{{ end }}' % [daily, hourly],
  label(name): '{{ $labels.%s }}' % name,
  duration: '{{ $value | humanizeDuration }}',
  percent: '{{ $value | humanizePercentage }}',
  value: '{{ $value }}',
  setting(name): settingText(name),
  when(label, value, words): '{{ if eq $labels.%s "%s" }}%s{{ end }}' % [label, value, words],
  // The reason of the last failed run, as the companion wrote it.
  reason(before, after):
    '{{ range printf "tarvik_probe_failure_info{job=%%q,instance=%%q,mode=%%q}" $labels.job $labels.instance $labels.mode | query }}%s{{ .Labels.reason }}%s{{ end }}' % [before, after],
  companion: 'tarvik-textfile',
};

local link(label) = '{{ with query "tarvik:setting:links" }}{{ (index . 0).Labels.%s }}{{ end }}' % label;

{
  words:: words,

  // The settings of this route alone, beside the catalogue's thresholds.
  targets:: {
    expr: 'group by (job, instance) (up)',
    help: [
      "The targets whose tarvik files the alerts watch: every target by",
      "default. Select yours by job here, e.g. up{job=\"node\"}. A target",
      "that is no longer scraped (removed from the configuration) drops out",
      "of every alert at once.",
    ],
  },
  links:: {
    labels: {
      runbook_base: 'file:///usr/share/doc/tarvik-monitoring/alerts.md',
      dashboard_base: 'http://grafana.example.org',
    },
    help: [
      "Where each alert's runbook_url and dashboard link point: the runbook",
      "is a section of this file (the alert's name, lower case, as its",
      "anchor); the dashboard is the Grafana dashboard with uid",
      "tarvik-prometheus, its host variable set to the alert's instance.",
    ],
  },

  // What each alert's expression reads (alerts.libsonnet: expr(p)).
  helpers:: {
    targets: 'tarvik:setting:targets',
    setting: setting,
    // Every setting of this route, by name: the thresholds, which an
    // administrator may set per job and per host, and the two of this
    // route alone.
    settingNames: ['targets'] + catalogue.settingOrder + ['links'],
    perTarget(name): std.member(catalogue.settingOrder, name),
    // A threshold's value for each watched target: tarvik:threshold:NAME.
    threshold(name): threshold(name),
    // The hosts whose last successful run of the mode ended within the
    // bound (recorded below).
    known(mode): known(mode),
    // A date of the suite in seconds, whichever unit it came in (see
    // catalogue.dates); no sample for 0, no date.
    // A service that the directory had enabled for a host within its hold
    // (the companion writes when each was last enabled) and has not now;
    // `is` compares with 0: `==` keeps those series, `== bool` gives 1 for
    // each and 0 for one enabled. TarvikServiceNotEnabled and the
    // dashboard's figures read it.
    serviceGone(is='=='):
      'tarvik_service_enabled %s 0 and on(job, instance, zimbra_service) (time() - tarvik_service_last_enabled_timestamp_seconds < on(job, instance) group_left %s)'
      % [is, threshold('service_hold_seconds')],
    date(raw): '((%(r)s >= %(f)s) / 1000 or (%(r)s > 0 < %(f)s))' % { r: raw, f: std.strReplace('%g' % catalogue.dates.millisFrom, 'e+', 'e') },
  },

  // Each threshold for each watched target: the target's own value (a
  // setting series with its instance label), else its job's (with the job
  // label alone), else the value for every host (neither label). Recorded
  // first, so that the alerts read one series per target.
  records:: [
    {
      comment: if n == catalogue.settingOrder[0] then [
        '--- Each threshold for each watched target ---------------------------',
        "The target's own value (a setting with its instance label), else its",
        "job's (a setting with the job label alone), else the value for every",
        'host (a setting with neither).',
      ] else [],
      record: threshold(n),
      expr: |||
        tarvik:setting:targets * 0 + on(instance) group_left %(s)s{instance!=""}
        or tarvik:setting:targets * 0 + on(job) group_left %(s)s{job!="", instance=""}
        or tarvik:setting:targets * 0 + on() group_left %(s)s{job="", instance=""}
      ||| % { s: setting(n) },
    }
    for n in catalogue.settingOrder
  ] + [
    {
      comment: if mode == 'hourly' then [
        '--- What is known of each host ---------------------------------------',
        'The hosts whose last successful run of a mode ended within the bound:',
        'the facts of that run (which the file keeps while later runs fail)',
        'still count; the value is the time since. Recorded once for the',
        'alerts that read it, one rule a mode so that each reads as few series',
        'as it can.',
      ] else [],
      record: known(mode),
      expr: 'time() - tarvik_probe_last_success_timestamp_seconds{mode="%s"} < on(job, instance) group_left %s'
            % [mode, threshold('known_seconds')],
    }
    for mode in ['hourly', 'daily']
  ],

  // The comment lines before the alerts of each part of the catalogue.
  sections:: {
    TarvikTextfileUnreadable: [
      '--- The probe itself -------------------------------------------------',
      'node_exporter reads no metric of a file it cannot parse, not even its',
      'time, and reports only that some file failed: a mode whose file was',
      'read within the last day (within the hour, or at a whole hour of the',
      'clock since) and is no longer, on a host with a textfile error.',
    ],
    TarvikBackupNeverRan: ['--- The backup -------------------------------------------------------'],
    TarvikLicenceExpired: [
      '--- The licence ------------------------------------------------------',
      "Ended: by the suite's flag, or by its end date whatever the flag",
      'says; within the grace interval it is TarvikLicenceWithinGrace.',
    ],
    TarvikLicenceEndingSoon: [
      'Until the end date, then TarvikLicenceExpired (or ...WithinGrace)',
      'from that same moment on.',
    ],
    TarvikServiceNotEnabled: [
      '--- The directory ----------------------------------------------------',
      'For the hold after the change, as long as it stays so: the companion',
      'writes when each service was last enabled.',
    ],
    TarvikSettingsMissing: [
      '--- The settings -----------------------------------------------------',
      'Each setting by name: one missing, or the targets selector matching',
      'nothing, silences the alerts that read it.',
    ],
  },

  // The annotations of an alert on this route.
  annotations(alert):: {
    local host = std.get(alert.routes.prometheus, 'host', true),
    summary: alert.summary(words),
    description: alert.description(words),
    runbook_url: link('runbook_base') + '#' + std.get(alert, 'runbook', std.asciiLower(alert.name)),
    dashboard: link('dashboard_base') + '/d/tarvik-prometheus/tarvik'
               + (if host then '?var-host={{ $labels.instance }}' else ''),
  },

  setting:: setting,
}

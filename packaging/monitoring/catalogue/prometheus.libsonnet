// The Prometheus route: the recorded series its alerts read, the settings
// that only this route has, and the rendering of tarvik.rules.yml and
// tarvik.settings.yml from the catalogue.
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

local setting(name) = 'tarvik:setting:' + name;

// A setting's value in a sentence, read when the alert's texts are rendered
// (so that an edited settings file shows in them at once).
local settingText(name) =
  local s = catalogue.settings[name];
  local u = text.shown[s.shown];
  local plural =
    if u.one == u.many then ''
    else '{{ if ne .Value 1.0 }}%s{{ end }}' % std.substr(u.many, std.length(u.one), std.length(u.many) - std.length(u.one));
  '{{ range query "%s%s" }}{{ printf "%%.6g" .Value }} %s%s{{ end }}'
  % [setting(name), if u.per == 1 then '' else ' / ' + text.number(u.per), u.one, plural];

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

  // What is known of each host, recorded before the alerts that read it
  // (one group: its rules run in order at each evaluation).
  records:: [
    {
      comment: [
        '--- What is known of each host ---------------------------------------',
        'The end of the last successful run of each mode, kept (by reading',
        'its own previous value) while node_exporter cannot be scraped, as',
        'long as the target is still watched.',
      ],
      record: 'tarvik:probe_last_success:timestamp_seconds',
      expr: |||
        (tarvik_probe_last_success_timestamp_seconds
          or tarvik:probe_last_success:timestamp_seconds)
        and on(job, instance) tarvik:setting:targets
      |||,
    },
    {
      comment: [
        'The hosts whose last success of a mode lies within the bound: the',
        'values of that success still count.',
      ],
      record: 'tarvik:hourly:known',
      expr: |||
        time() - tarvik:probe_last_success:timestamp_seconds{mode="hourly"}
        < scalar(tarvik:setting:known_seconds)
      |||,
    },
    {
      record: 'tarvik:daily:known',
      expr: |||
        time() - tarvik:probe_last_success:timestamp_seconds{mode="daily"}
        < scalar(tarvik:setting:known_seconds)
      |||,
    },
    {
      comment: [
        "The suite's values that the alerts read, under a label metric, from",
        'the daily file; while the daily run fails (and its file holds only',
        "the probe's health), the values of the last success, within the",
        'bound. A successful run replaces them all at once.',
      ],
      record: 'tarvik:suite:known',
      expr: |||
        (label_replace({__name__=~"tarvik_suite_(licence_(start_raw|end_raw|expired|not_yet_valid|within_grace|accounts|users)|backup_(configured|check|last_scan_raw))"},
            "metric", "$1", "__name__", "tarvik_suite_(.+)")
          or (tarvik:suite:known unless on(job, instance) tarvik_probe_success{mode="daily"} == 1))
        and on(job, instance) tarvik:daily:known
      |||,
    },
    {
      comment: [
        'The same for the services enabled in the directory, from the hourly',
        'file.',
      ],
      record: 'tarvik:service_enabled:known',
      expr: |||
        (tarvik_service_enabled
          or (tarvik:service_enabled:known unless on(job, instance) tarvik_probe_success{mode="hourly"} == 1))
        and on(job, instance) tarvik:hourly:known
      |||,
    },
    {
      comment: [
        'When each service was last seen enabled in the directory (for the',
        'hold of TarvikServiceNotEnabled): now while it is, then its own',
        "previous value. A subquery's steps fall on whole hours of the clock,",
        'so one alone would miss a service enabled and disabled between two',
        'marks (a host installed at 10:05 whose service goes at 10:40), and',
        'know nothing in the first minutes after a mark; it is only the',
        'fallback, read from the stored samples (to the hour, over 7 days),',
        'for a Prometheus restarted for longer than the 5 minutes that its',
        'own value lasts.',
      ],
      record: 'tarvik:service_last_enabled:timestamp_seconds',
      expr: |||
        (timestamp(tarvik_service_enabled == 1)
          or tarvik:service_last_enabled:timestamp_seconds
          or max_over_time(timestamp(tarvik_service_enabled == 1)[7d:1h]))
        and on(job, instance) tarvik:setting:targets
      |||,
    },
  ] + [
    {
      comment: if d.first then [
        'The suite reports its dates as bare numbers whose unit the record',
        'does not fix. The answers seen so far give milliseconds since the',
        'epoch; a value of 1e11 or more is taken as milliseconds (1e11',
        'seconds lies past the year 5000), a smaller one as seconds, and 0',
        '(no date reported) gives no sample at all.',
      ] else [],
      record: 'tarvik:suite_%s:timestamp_seconds' % d.name,
      expr: |||
        max without (metric) (
          (tarvik:suite:known{metric="%(raw)s"} >= 1e11) / 1000
          or (tarvik:suite:known{metric="%(raw)s"} > 0 < 1e11))
      ||| % { raw: d.raw },
    }
    for d in [
      { first: true, name: 'licence_end', raw: 'licence_end_raw' },
      { first: false, name: 'licence_start', raw: 'licence_start_raw' },
      { first: false, name: 'backup_last_scan', raw: 'backup_last_scan_raw' },
    ]
  ] + [
    {
      comment: ['1 for a host whose suite has a backup configured (a data path).'],
      record: 'tarvik:suite_backup_configured:known',
      expr: 'max without (metric) (tarvik:suite:known{metric="backup_configured"}) == 1',
    },
  ],

  // The comment lines before the alerts of each part of the catalogue.
  sections:: {
    TarvikTextfileUnreadable: [
      '--- The probe itself -------------------------------------------------',
      'node_exporter reads no metric of a file it cannot parse and reports',
      'only that some file failed: a mode that succeeded before whose file',
      'node_exporter no longer reads, on a host with a textfile error.',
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
      'For the hold after the change (service_hold_seconds), as long as it','stays so.',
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

// The alert catalogue: the one place where each of tarvik's alerts is
// defined. scripts/render-monitoring renders every route's files from it
// (the Prometheus rules and settings, the InfluxQL queries, the alert table
// of docs/alerts.md, the dashboards' thresholds: dashboards.libsonnet, the
// Zabbix template, the Icinga/Nagios checks); the test monitoring_catalogue
// renders again and fails on any difference from the files in the tree.
//
// An alert is an object of `alerts` below:
//   name, severity ('critical' pages, 'warning' does not), for (the wait
//     before it fires, '0' for none), facts (the metrics of the record it
//     reads, by their Prometheus names), settings (the names of the settings
//     its thresholds are, from `settings`), runbook (its section in
//     docs/alerts.md, the anchor of runbook_url on every route);
//   summary(v), description(v): its texts, functions of a route's words `v`
//     (text.libsonnet's vocabulary: v.host, v.mode, v.byMode(hourly, daily),
//     v.label(name), v.duration, v.percent, v.value, v.setting(name),
//     v.companion). A threshold is always v.setting(name), never a number:
//     each route shows the value it runs with;
//   condition(v), resolves(v), unknown(v): the table of docs/alerts.md, the
//     same words with v.setting(name) as its default;
//   routes: one entry per route, `prometheus`, `influxdb`, `zabbix` and
//     `nagios`, each either the condition on that route or
//     { cannot: 'why this route cannot express it' }:
//       prometheus: { expr: PromQL, extra: { more annotations } }; the
//         expression reads the settings as the series tarvik:setting:NAME;
//       influxdb: { query(s): InfluxQL } or { byMode: { hourly: query(s),
//         daily: query(s) } }, `s` the settings' values by name (InfluxQL
//         has no variables: each threshold is rendered in); a query returns
//         one row per host in trouble and nothing while all is well; the
//         time of the check, in milliseconds, is ${__to};
//       zabbix: the trigger(s), in the form the Zabbix renderer reads;
//       nagios: { check: NAME }, the check of check_tarvik that judges it
//         (nagios.libsonnet);
//     a route that expresses the alert but not all of it says what it
//     lacks and why in `lacks` (docs/alerts.md lists it with the cannots).
// A setting is an object of `settings`: its default in its unit, the unit
// (`seconds`, `ratio`, `count`), how a text shows it (`shown`, a unit of
// text.libsonnet), and what it is for (`help`).
local text = import 'text.libsonnet';
// The suite reports its dates as bare numbers whose unit the record does
// not fix. The answers seen so far give milliseconds since the epoch; a
// value of 1e11 or more is taken as milliseconds (1e11 seconds lies past
// the year 5000), a smaller one as seconds, and 0 as no date. Every route
// reads them so.
local millisFrom = 1e11;

// A date column of an InfluxQL subquery in milliseconds, whichever unit it
// came in: InfluxQL has no condition in a SELECT, so the factor is
// 1000 - 999 * k, with k 1 for a value of millisFrom or more and 0 below
// (floor(x / millisFrom) is 0 below, at least 1 above, and f / (f + 1e-20)
// is then exactly 0 or 1). 0, no date, stays 0.
local influxMs(column) =
  local f = 'floor("%s" / %d)' % [column, millisFrom];
  '"%s" * (1000 - 999 * %s / (%s + 0.00000000000000000001))' % [column, f, f];

// TarvikProbeStale on the InfluxDB route. Telegraf runs the probe and
// writes nothing of a failed run, so the records alone cannot tell a run
// that fails (TarvikProbeFailing) from one that no longer happens. Its own
// metrics can (internal_gather, under the input's alias): metrics_gathered
// counts the records gathered, errors the gathers that failed, both since
// Telegraf started. The gather has stopped where a host's Telegraf
// reported the input earlier than the threshold (within the week) and
// neither count rose since: Telegraf stopped, or runs but no longer
// gathers the input. A restart sets the counts back to 0, a fall that
// non_negative_difference leaves out, so the gathers after it still count;
// a Telegraf started within the threshold, still waiting for the input's
// first gather, is not stale yet. The counts are taken at their highest in
// each bucket (Telegraf reports them every 10 seconds): the window starts a
// bucket early, whose own rise is not seen, so the alert comes up to a
// bucket late, never early. The two subqueries are merged per host; each
// has both columns, as InfluxDB 1.6 leaves out of the merge a column that
// the first one lacks.
local influxStale(mode, stale, bucket) =
  local q = { alias: 'tarvik_' + mode, stale: stale, window: stale + bucket, bucket: bucket };
  |||
    SELECT "gathers" FROM (SELECT sum("known") AS "known", sum("gathers") AS "gathers" FROM
      (SELECT last("errors") * 0 + 1 AS "known", last("errors") * 0 AS "gathers" FROM "internal_gather"
        WHERE "alias" = '%(alias)s' AND time > now() - 7d AND time <= now() - %(stale)ds GROUP BY "host"),
      (SELECT "gathers" * 0 AS "known", "gathers" FROM (
        SELECT non_negative_difference(max("metrics_gathered")) + non_negative_difference(max("errors")) AS "gathers"
        FROM "internal_gather" WHERE "alias" = '%(alias)s' AND time > now() - %(window)ds
        GROUP BY time(%(bucket)ds), "host")
        GROUP BY "host")
      GROUP BY "host") WHERE "known" = 1 AND "gathers" = 0 GROUP BY "host"
  ||| % q;

local route = {
  cannot(reason):: { cannot: reason },
};

{
  // How every route reads the suite's dates (above).
  dates:: { millisFrom: millisFrom, influxMs(column):: influxMs(column) },

  // The settings in the order the files list them.
  settingOrder:: [
    'hourly_stale_seconds', 'daily_stale_seconds', 'known_seconds', 'backup_max_age_seconds',
    'licence_ending_seconds', 'licence_usage_ratio', 'service_hold_seconds',
    'lockout_rise_accounts', 'lockout_rise_ratio',
  ],

  settings:: {
    hourly_stale_seconds: {
      default: 7200, unit: 'seconds', shown: 'hours',
      help: "A mode's file older than this is stale: two periods of its timer.",
      used_by: 'TarvikProbeStale (hourly)',
    },
    daily_stale_seconds: {
      default: 172800, unit: 'seconds', shown: 'days',
      help: 'The same for the daily file.',
      used_by: 'TarvikProbeStale (daily)',
    },
    known_seconds: {
      default: 259200, unit: 'seconds', shown: 'days',
      help: 'How long after the last successful run the content alerts (backup, licence, services) keep the state its values gave, while later runs fail or the file is not refreshed.',
      used_by: 'the bound of every content alert',
    },
    backup_max_age_seconds: {
      default: 93600, unit: 'seconds', shown: 'hours',
      help: "TarvikBackupOld: the last scan's age at the daily report.",
      used_by: 'TarvikBackupOld',
    },
    licence_ending_seconds: {
      default: 2592000, unit: 'seconds', shown: 'days',
      help: "TarvikLicenceEndingSoon: how long before the licence's end.",
      used_by: 'TarvikLicenceEndingSoon',
    },
    licence_usage_ratio: {
      default: 0.95, unit: 'ratio', shown: 'percent',
      help: 'TarvikLicenceUsageHigh: accounts counted against the licence, as a share of its licensed users.',
      used_by: 'TarvikLicenceUsageHigh',
    },
    service_hold_seconds: {
      default: 604800, unit: 'seconds', shown: 'days',
      help: 'TarvikServiceNotEnabled: how long after a service stops being enabled in the directory the alert lasts.',
      used_by: 'TarvikServiceNotEnabled',
    },
    lockout_rise_accounts: {
      default: 10, unit: 'count', shown: 'accounts',
      help: 'TarvikLockoutRising: at least this many more accounts in lockout than an hour before,',
      used_by: 'TarvikLockoutRising',
    },
    lockout_rise_ratio: {
      default: 0.5, unit: 'ratio', shown: 'percent',
      help: 'and at least this share more.',
      used_by: 'TarvikLockoutRising',
    },
  },

  // The alerts in the order the Prometheus rules evaluate them. Prometheus
  // sends each rule's alerts as soon as it has evaluated that rule, so an
  // alert that the example Alertmanager configuration's inhibit_rules make
  // hold back others comes before them: it reaches Alertmanager first, and
  // a group flushed in between cannot send an alert it should have held.
  alerts:: [
    // --- The probe itself --------------------------------------------------
    {
      name: 'TarvikTextfileUnreadable',
      severity: 'warning',
      'for': '5m',
      facts: ['node_textfile_scrape_error', 'node_textfile_mtime_seconds', 'tarvik_probe_last_success_timestamp_seconds'],
      settings: [],
      summary(v): 'node_exporter cannot read tarvik_%s.prom on %s' % [v.mode, v.host],
      description(v):
        'node_exporter on %s reports a textfile error and no longer reads tarvik_%s.prom, ' % [v.host, v.mode]
        + 'so none of its metrics arrive. Its log names the file and the reason: journalctl -u prometheus-node-exporter.',
      condition(v): "node_exporter reports a textfile error (`node_textfile_scrape_error == 1`) and one of tarvik's files on that host is not read",
      resolves(v): 'the file is read again',
      unknown(v): 'this is the alert',
      routes: {
        prometheus: { expr(p): std.join('\nor\n', [std.rstripChars(|||
          label_replace(node_textfile_scrape_error == 1, "mode", "%(mode)s", "", "")
            unless on(job, instance) node_textfile_mtime_seconds{file=~"(.*/)?tarvik_%(mode)s\\.prom"}
            and on(job, instance)
              (present_over_time(node_textfile_mtime_seconds{file=~"(.*/)?tarvik_%(mode)s\\.prom"}[1h])
                or present_over_time(node_textfile_mtime_seconds{file=~"(.*/)?tarvik_%(mode)s\\.prom"}[1d:1h]))
            and on(job, instance) %(targets)s
        ||| % { mode: m, targets: p.targets }, '\n') for m in ['hourly', 'daily']]) },
        influxdb: route.cannot('Telegraf parses the record itself: a record it cannot parse is a failed gather, TarvikProbeFailing'),
        zabbix: route.cannot('no textfile: the record that does not parse is TarvikRecordUnreadable'),
        nagios: route.cannot('the check reads the file itself: one that it cannot read or parse is its UNKNOWN, with the reason'),
      },
    },
    {
      name: 'TarvikProbeStale',
      severity: 'warning',
      'for': '0',
      facts: ['node_textfile_mtime_seconds'],
      settings: ['hourly_stale_seconds', 'daily_stale_seconds', 'known_seconds'],
      summary(v): '%s on %s is not being refreshed' % [v.label('file'), v.host],
      description(v):
        '%s on %s was last written %s ago, ' % [v.label('file'), v.host, v.duration]
        + 'more than two periods of its timer, so its values are old; '
        + 'its alerts keep their state for up to %s after the last success. ' % v.setting('known_seconds')
        + "Check that the timer runs: systemctl list-timers '%s-*', " % v.companion
        + 'and the journal of %s-%s.service.' % [v.companion, v.mode],
      condition(v): "a mode's file was last written more than %s (hourly) or %s (daily) ago"
                    % [v.setting('hourly_stale_seconds'), v.setting('daily_stale_seconds')],
      resolves(v): 'the file is written again',
      unknown(v): 'this is the alert',
      routes: {
        prometheus: { expr(p): |||
          label_replace(time() - node_textfile_mtime_seconds{file=~"(.*/)?tarvik_hourly\\.prom"},
              "mode", "hourly", "", "")
            > on(job, instance) group_left %(hourly)s
          or label_replace(time() - node_textfile_mtime_seconds{file=~"(.*/)?tarvik_daily\\.prom"},
              "mode", "daily", "", "")
            > on(job, instance) group_left %(daily)s
        ||| % { hourly: p.threshold('hourly_stale_seconds'), daily: p.threshold('daily_stale_seconds') } },
        influxdb: {
          byMode: {
            hourly(s): influxStale('hourly', s.hourly_stale_seconds, 600),
            daily(s): influxStale('daily', s.daily_stale_seconds, 3600),
          },
        },
        zabbix: {},
        nagios: { check: 'runs' },
      },
    },
    {
      name: 'TarvikProbeFailing',
      severity: 'warning',
      'for': '5m',
      facts: ['tarvik_probe_success'],
      settings: ['known_seconds'],
      summary(v): '%s -%s fails on %s' % ['tarvik', v.mode, v.host],
      description(v):
        'The last run of %s %s on %s failed. ' % [v.companion, v.mode, v.host]
        + 'No longer known: %s; ' % v.byMode(
          "the directory's counts, the services enabled in the directory and the lockouts",
          'the release, the licence and the backup'
        )
        + 'their alerts keep the state of the last success for up to %s. ' % v.setting('known_seconds')
        + v.reason('The probe said: ', '. ')
        + "The reason is also in the host's journal: journalctl -t %s-%s -o cat. " % [v.companion, v.mode]
        + 'Run it again with: systemctl start %s-%s.service' % [v.companion, v.mode],
      condition(v): 'the last run of a mode failed (`tarvik_probe_success == 0`)',
      resolves(v): 'a run of that mode succeeds',
      unknown(v): 'this is the alert; it names what is no longer known',
      routes: {
        prometheus: { expr(p): 'tarvik_probe_success == 0 and on(job, instance) %s' % p.targets },
        influxdb: {
          lacks: "the probe's reason: Telegraf writes nothing of a failed run; the reason is in Telegraf's log on the host (journalctl -u telegraf)",
          byMode: {
            hourly(s): |||
              SELECT "failed" FROM (SELECT sum("d") AS "failed" FROM (
                SELECT non_negative_difference("errors") AS "d" FROM "internal_gather"
                WHERE "alias" = 'tarvik_hourly' AND time > now() - 75m GROUP BY "host")
                GROUP BY "host") WHERE "failed" > 0 GROUP BY "host"
            |||,
            daily(s): |||
              SELECT "failed" FROM (SELECT sum("d") AS "failed" FROM (
                SELECT non_negative_difference("errors") AS "d" FROM "internal_gather"
                WHERE "alias" = 'tarvik_daily' AND time > now() - 25h GROUP BY "host")
                GROUP BY "host") WHERE "failed" > 0 GROUP BY "host"
            |||,
          },
        },
        zabbix: {},
        nagios: { check: 'runs' },
      },
    },
    {
      name: 'TarvikRecordUnreadable',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik.record.valid'],
      settings: [],
      summary(v): 'tarvik %s: the record does not parse' % v.mode,
      description(v):
        "The last %s record that arrived is not the probe's JSON, so none of its items were updated. " % v.mode
        + 'Compare the item "tarvik %s record" with the output of tarvik -%s on the host.' % [v.mode, v.mode],
      condition(v): "the last record received is not the probe's JSON",
      resolves(v): 'a record that parses arrives',
      unknown(v): 'this is the alert',
      routes: {
        prometheus: route.cannot("node_exporter parses the file: a file it cannot parse is TarvikTextfileUnreadable"),
        influxdb: route.cannot('Telegraf parses the record itself: a record it cannot parse is a failed gather, TarvikProbeFailing'),
        zabbix: {},
        nagios: route.cannot('the check reads the file itself: one that it cannot read or parse is its UNKNOWN, with the reason'),
      },
    },
    {
      name: 'TarvikSettingsMissing',
      severity: 'warning',
      'for': '5m',
      facts: [],
      settings: [],
      summary(v): "tarvik's alert setting %s is not loaded" % v.label('setting'),
      description(v):
        "Prometheus has tarvik's alert rules but no value of their setting %s for every host " % v.label('setting')
        + '(one without a job or instance label)%s, ' % v.when('setting', 'targets', ', or its selector matches no target')
        + 'so the alerts that read it cannot fire. Check /etc/tarvik/prometheus/tarvik.settings.yml, '
        + 'and that rule_files lists it, then reload Prometheus.',
      condition(v): 'a setting has no value for every host, or the targets selector matches no target: the alerts that read it cannot fire',
      resolves(v): 'the setting is loaded',
      unknown(v): '',
      runbook: 'settings',
      routes: {
        prometheus: { host: false, expr(p): std.join('\nor ', [
          'label_replace(absent(%s), "setting", "%s", "", "")' % [p.setting(n) + (if p.perTarget(n) then '{job="",instance=""}' else ''), n]
          for n in p.settingNames
        ]) },
        influxdb: route.cannot('the thresholds are rendered into the queries'),
        zabbix: route.cannot("the thresholds are the template's macros, which always have a value"),
        nagios: route.cannot("the thresholds are the check's defaults or its arguments, which always have a value"),
      },
    },
    {
      name: 'TarvikSettingsInvalid',
      severity: 'warning',
      'for': '5m',
      facts: [],
      settings: [],
      summary(v): "tarvik's alert setting %s is %s" % [v.label('setting'), v.label('problem')],
      description(v):
        'The setting %s of tarvik\'s alert rules is %s' % [v.label('setting'), v.label('problem')]
        + '%s%s%s, ' % [
          v.when('problem', 'unknown', ': no rule reads it (a misspelt name?)'),
          v.when('problem', 'doubled', ': more than one value for the same hosts'),
          v.when('problem', 'not a number', ' (NaN, infinite or negative)'),
        ]
        + 'so the alerts that read it cannot be trusted. Correct it in /etc/tarvik/prometheus/tarvik.settings.yml, then reload Prometheus.',
      condition(v): 'a setting that no rule reads (misspelt), given twice for the same hosts, or not a number (NaN, infinite or negative)',
      resolves(v): 'the setting is corrected',
      unknown(v): '',
      runbook: 'settings',
      routes: {
        prometheus: { host: false, expr(p):
          local named(matchers) =
            'label_replace({__name__=~"tarvik:setting:(%s)"%s}, "setting", "$1", "__name__", "tarvik:setting:(.+)")'
            % [std.join('|', [n for n in p.settingNames if p.perTarget(n)]), matchers];
          local problem(name, e) = 'label_replace(%s, "problem", "%s", "", "")' % [e, name];
          std.join('\nor ', [
            problem('unknown', |||
              label_replace({__name__=~"tarvik:setting:.+", __name__!~"tarvik:setting:(%s)"},
                  "setting", "$1", "__name__", "tarvik:setting:(.+)")
            ||| % std.join('|', p.settingNames)),
            problem('not a number', '%s unless %s >= 0 < +Inf' % [named(''), named('')]),
            problem('doubled', 'count by (setting) (%s) > 1' % named(', job="", instance=""')),
            problem('doubled', 'count by (setting, job) (%s) > 1' % named(', job!="", instance=""')),
            problem('doubled', 'count by (setting, instance) (%s) > 1' % named(', instance!=""')),
            problem('doubled', 'label_replace(count(tarvik:setting:links) > 1, "setting", "links", "", "")'),
          ]) },
        influxdb: route.cannot('the thresholds are rendered into the queries'),
        zabbix: route.cannot('a macro that is not a number makes its triggers unsupported, which Zabbix shows itself'),
        nagios: route.cannot('the check refuses a threshold argument that is not a range or a number: its UNKNOWN, with the reason'),
      },
    },

    // --- The backup ----------------------------------------------------------
    {
      name: 'TarvikBackupNeverRan',
      severity: 'critical',
      'for': '0',
      facts: ['tarvik_suite_backup_configured', 'tarvik_suite_backup_last_scan_raw'],
      settings: ['known_seconds'],
      summary(v): "The suite's backup on %s is configured but never ran" % v.host,
      description(v):
        'The suite on %s has a backup target configured but reports no backup scan at all. ' % v.host
        + "Run a backup, and check the suite's backup service and its log.",
      condition(v): 'backup configured, and the suite reports no scan ever (`lastScan` 0)',
      resolves(v): 'a scan is reported',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          tarvik_suite_backup_last_scan_raw == 0
          and on(job, instance) tarvik_suite_backup_configured == 1
          and on(job, instance) %s
        ||| % p.known('daily') },
        influxdb: { query(s): |||
          SELECT "last_scan" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_backupStat_scan_lastScan") AS "last_scan",
            last("flux_zimbra_flux_zimbra_morvane_dataPath") AS "data_path"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host")
            WHERE "data_path" != '' AND "last_scan" = 0 GROUP BY "host"
        ||| % { known: '%ds' % s.known_seconds } },
        zabbix: {},
        nagios: { check: 'backup' },
      },
    },
    {
      name: 'TarvikBackupTargetUnusable',
      severity: 'critical',
      'for': '0',
      facts: ['tarvik_suite_backup_configured', 'tarvik_suite_backup_check'],
      settings: ['known_seconds'],
      summary(v): 'The backup target on %s fails its %s check' % [v.host, v.label('check')],
      description(v):
        'The suite reports the backup target of %s as not %s ' % [v.host, v.label('check')]
        + '(exists, readable, valid, lockok and writable must all be true), so backups cannot be written or trusted. '
        + "Check that the backup volume is mounted, its permissions for user zimbra, and any stale lock of the suite's backup.",
      condition(v): 'backup configured, and one of the checks `exists`, `readable`, `valid`, `lockok`, `writable` is false (one alert per check)',
      resolves(v): 'every check passes',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          tarvik_suite_backup_check == 0
          and on(job, instance) tarvik_suite_backup_configured == 1
          and on(job, instance) %s
        ||| % p.known('daily') },
        influxdb: { query(s): |||
          SELECT "exists", "readable", "valid", "writable", "lockok" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_exists") AS "exists",
            last("flux_zimbra_flux_zimbra_morvane_readable") AS "readable",
            last("flux_zimbra_flux_zimbra_morvane_valid") AS "valid",
            last("flux_zimbra_flux_zimbra_morvane_writable") AS "writable",
            last("flux_zimbra_flux_zimbra_morvane_lockok") AS "lockok",
            last("flux_zimbra_flux_zimbra_morvane_dataPath") AS "data_path"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host")
            WHERE "data_path" != '' AND ("exists" = false OR "readable" = false OR "valid" = false
            OR "writable" = false OR "lockok" = false) GROUP BY "host"
        ||| % { known: '%ds' % s.known_seconds } },
        zabbix: {},
        nagios: { check: 'backup' },
      },
    },
    {
      name: 'TarvikBackupOld',
      severity: 'critical',
      'for': '0',
      facts: ['tarvik_suite_backup_configured', 'tarvik_suite_backup_last_scan_raw', 'tarvik_probe_last_success_timestamp_seconds'],
      settings: ['backup_max_age_seconds', 'known_seconds'],
      summary(v): 'The last backup scan on %s was over %s old' % [v.host, v.setting('backup_max_age_seconds')],
      description(v):
        "When tarvik -daily last succeeded on %s, the suite's last backup scan was %s old. " % [v.host, v.duration]
        + "Backups have stopped or fail: check the suite's backup service and its log, and the backup target.",
      condition(v): 'backup configured, and at the report time the last scan was more than %s old' % v.setting('backup_max_age_seconds'),
      resolves(v): 'a report with a scan younger than %s' % v.setting('backup_max_age_seconds'),
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          tarvik_probe_last_success_timestamp_seconds{mode="daily"}
            - ignoring(mode) %(scan)s
          > on(job, instance) %(age)s
          and on(job, instance) tarvik_suite_backup_configured == 1
          and on(job, instance) %(known)s
        ||| % { scan: p.date('tarvik_suite_backup_last_scan_raw'), age: p.threshold('backup_max_age_seconds'), known: p.known('daily') } },
        influxdb: { query(s): |||
          SELECT "last_scan", "report_time" FROM (
            SELECT %(scan)s AS "last_scan", "data_path", "report_time" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_backupStat_scan_lastScan") AS "scan",
            last("flux_zimbra_flux_zimbra_morvane_dataPath") AS "data_path",
            last("report_time") AS "report_time"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host") GROUP BY "host")
            WHERE "data_path" != '' AND "last_scan" > 0
            AND "report_time" - "last_scan" > %(age)d GROUP BY "host"
        ||| % { scan: influxMs('scan'), known: '%ds' % s.known_seconds, age: s.backup_max_age_seconds * 1000 } },
        zabbix: {},
        nagios: { check: 'backup' },
      },
    },

    // --- The licence ---------------------------------------------------------
    {
      name: 'TarvikLicenceExpired',
      severity: 'critical',
      'for': '0',
      facts: ['tarvik_suite_licence_expired', 'tarvik_suite_licence_end_raw', 'tarvik_suite_licence_within_grace'],
      settings: ['known_seconds'],
      summary(v): "The suite's licence on %s has expired" % v.host,
      description(v):
        "The suite's licence on %s has ended (the suite says so, or its end date has passed) " % v.host
        + 'and is not within a grace interval; its modules may stop working. '
        + 'Renew the licence with the reseller and install the new one.',
      condition(v): "the licence has ended: the suite's `expired` flag, or an end date (not 0) at or before now; and not within its grace interval",
      resolves(v): 'a licence that has not ended is reported',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          (tarvik_suite_licence_expired == 1 or %(end)s <= time())
          unless on(job, instance) tarvik_suite_licence_within_grace == 1
          and on(job, instance) %(known)s
        ||| % { end: p.date('tarvik_suite_licence_end_raw'), known: p.known('daily') } },
        influxdb: { query(s): |||
          SELECT "expired", "date_end" FROM (
            SELECT "expired", %(end)s AS "date_end", "grace" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_expired") AS "expired",
            last("flux_zimbra_flux_zimbra_morvane_dateEnd") AS "end",
            last("flux_zimbra_flux_zimbra_morvane_isWithinGraceInterval") AS "grace"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host") GROUP BY "host")
            WHERE ("expired" = true OR ("date_end" > 0 AND "date_end" <= ${__to}))
            AND "grace" = false GROUP BY "host"
        ||| % { end: influxMs('end'), known: '%ds' % s.known_seconds } },
        zabbix: {},
        nagios: { check: 'licence' },
      },
    },
    {
      name: 'TarvikLicenceWithinGrace',
      severity: 'critical',
      'for': '0',
      facts: ['tarvik_suite_licence_within_grace'],
      settings: ['known_seconds'],
      summary(v): "The suite's licence on %s has ended and is within its grace interval" % v.host,
      description(v):
        "The suite's licence on %s has ended; the suite keeps working only for its grace interval. " % v.host
        + 'Install the renewed licence now.',
      condition(v): 'the suite says the licence is within its grace interval (`isWithinGraceInterval`)',
      resolves(v): 'the flag is false (renewed, or the grace is over: then `TarvikLicenceExpired`)',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): 'tarvik_suite_licence_within_grace == 1 and on(job, instance) ' + p.known('daily') },
        influxdb: { query(s): |||
          SELECT "grace" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_isWithinGraceInterval") AS "grace"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host")
            WHERE "grace" = true GROUP BY "host"
        ||| % { known: '%ds' % s.known_seconds } },
        zabbix: {},
        nagios: { check: 'licence' },
      },
    },
    {
      name: 'TarvikLicenceEndingSoon',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik_suite_licence_end_raw', 'tarvik_suite_licence_expired', 'tarvik_suite_licence_within_grace'],
      settings: ['licence_ending_seconds', 'known_seconds'],
      summary(v): "The suite's licence on %s ends within %s" % [v.host, v.setting('licence_ending_seconds')],
      description(v):
        "The suite's licence on %s ends in %s. " % [v.host, v.duration]
        + 'Order the renewal now, so that it is installed before the licence runs out.',
      condition(v): 'the end date (not 0) is within %s from now, and the licence is neither expired (flag) nor within grace' % v.setting('licence_ending_seconds'),
      resolves(v): 'a later end date is reported; at the end date it hands over to `TarvikLicenceExpired` (or `...WithinGrace`) with no gap (on Zabbix within its 30 s trigger timer)',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          %(end)s - time() > 0
          <= on(job, instance) %(ending)s
          unless on(job, instance) (tarvik_suite_licence_expired == 1 or tarvik_suite_licence_within_grace == 1)
          and on(job, instance) %(known)s
        ||| % { end: p.date('tarvik_suite_licence_end_raw'), ending: p.threshold('licence_ending_seconds'), known: p.known('daily') } },
        influxdb: { query(s): |||
          SELECT "expired", "date_end" FROM (
            SELECT "expired", %(end)s AS "date_end", "grace" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_expired") AS "expired",
            last("flux_zimbra_flux_zimbra_morvane_dateEnd") AS "end",
            last("flux_zimbra_flux_zimbra_morvane_isWithinGraceInterval") AS "grace"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host") GROUP BY "host")
            WHERE "expired" = false AND "grace" = false
            AND "date_end" > ${__to} AND "date_end" <= ${__to} + %(ending)d GROUP BY "host"
        ||| % { end: influxMs('end'), known: '%ds' % s.known_seconds, ending: s.licence_ending_seconds * 1000 } },
        zabbix: {},
        nagios: { check: 'licence' },
      },
    },
    {
      name: 'TarvikLicenceNotYetValid',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik_suite_licence_not_yet_valid', 'tarvik_suite_licence_start_raw'],
      settings: ['known_seconds'],
      summary(v): "The suite's licence on %s is not valid yet" % v.host,
      description(v):
        'The licence installed on %s starts in the future ' % v.host
        + '(the suite says so, or its start date is ahead), so the suite is not licensed now. '
        + "Reinstall the current licence, or check the host's clock.",
      condition(v): "the suite's `notYetValid` flag, or a start date (not 0) after now",
      resolves(v): 'the start date is reached and the flag is false',
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          (tarvik_suite_licence_not_yet_valid == 1 or %(start)s > time())
          and on(job, instance) %(known)s
        ||| % { start: p.date('tarvik_suite_licence_start_raw'), known: p.known('daily') } },
        influxdb: { query(s): |||
          SELECT "not_yet_valid", "date_start" FROM (
            SELECT "not_yet_valid", %(start)s AS "date_start" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_notYetValid") AS "not_yet_valid",
            last("flux_zimbra_flux_zimbra_morvane_dateStart") AS "start"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host") GROUP BY "host")
            WHERE "not_yet_valid" = true OR "date_start" > ${__to} GROUP BY "host"
        ||| % { start: influxMs('start'), known: '%ds' % s.known_seconds } },
        zabbix: {},
        nagios: { check: 'licence' },
      },
    },
    {
      name: 'TarvikLicenceUsageHigh',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik_suite_licence_accounts', 'tarvik_suite_licence_users'],
      settings: ['licence_usage_ratio', 'known_seconds'],
      summary(v): 'The suite on %s uses %s of its licensed users' % [v.host, v.percent],
      description(v):
        'The suite on %s counts %s of the users its licence allows. ' % [v.host, v.percent]
        + 'Buy more users, or close unused accounts, before new accounts are no longer covered.',
      condition(v): 'the accounts the suite counts (`accountCount`) are %s or more of the licensed users (`licensedUsers`, when it is a whole number above 0)' % v.setting('licence_usage_ratio'),
      resolves(v): 'usage below %s, or more users licensed' % v.setting('licence_usage_ratio'),
      unknown(v): 'keeps its state (bound %s)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): |||
          tarvik_suite_licence_accounts / (tarvik_suite_licence_users > 0)
          >= on(job, instance) %(ratio)s
          and on(job, instance) %(known)s
        ||| % { ratio: p.threshold('licence_usage_ratio'), known: p.known('daily') } },
        influxdb: { query(s): |||
          SELECT "accounts", "licensed_users" FROM (
            SELECT last("flux_zimbra_flux_zimbra_morvane_accountCount") AS "accounts",
            last("licensed_users") AS "licensed_users"
            FROM "tarvik_daily" WHERE time > now() - %(known)s GROUP BY "host")
            WHERE "licensed_users" > 0 AND "accounts" >= %(ratio)s * "licensed_users" GROUP BY "host"
        ||| % { known: '%ds' % s.known_seconds, ratio: text.number(s.licence_usage_ratio) } },
        zabbix: {},
        nagios: { check: 'licence' },
      },
    },

    // --- The directory -------------------------------------------------------
    {
      name: 'TarvikServiceNotEnabled',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik_service_enabled'],
      settings: ['service_hold_seconds', 'known_seconds'],
      summary(v): 'The %s service is no longer enabled in the directory for %s' % [v.label('zimbra_service'), v.host],
      description(v):
        'The directory had the %s service enabled in the server entry of %s; it no longer has. ' % [v.label('zimbra_service'), v.host]
        + 'If this was not planned, check the entry (zmprov getServer, zimbraServiceEnabled) and zmcontrol status; '
        + 'if it was, silence this alert. It ends by itself %s after the change.' % v.setting('service_hold_seconds'),
      condition(v): 'a service (`zimbra_service`: ldap, proxy, mta, store) that was enabled in the directory for this host within the last %s is no longer enabled in the directory' % v.setting('service_hold_seconds'),
      resolves(v): 'enabled in the directory again, or %s after the change, or silenced (below)' % v.setting('service_hold_seconds'),
      unknown(v): 'keeps its state (bound %s after the last hourly success)' % v.setting('known_seconds'),
      routes: {
        prometheus: { expr(p): '%s\nand on(job, instance) %s' % [p.serviceGone(), p.known('hourly')] },
        influxdb: { query(s): |||
          SELECT * FROM (SELECT
            max("flux_zimbra_flux_zimbra_ldap_number_ldap_server") - last("flux_zimbra_flux_zimbra_ldap_number_ldap_server") AS "ldap",
            max("flux_zimbra_flux_zimbra_proxy_number_proxy_server") - last("flux_zimbra_flux_zimbra_proxy_number_proxy_server") AS "proxy",
            max("flux_zimbra_flux_zimbra_mta_number_mta_server") - last("flux_zimbra_flux_zimbra_mta_number_mta_server") AS "mta",
            max("flux_zimbra_flux_zimbra_store_number_store_server") - last("flux_zimbra_flux_zimbra_store_number_store_server") AS "mailbox"
            FROM "tarvik_hourly" WHERE time > now() - %(hold)s GROUP BY "host")
            WHERE "ldap" > 0 OR "proxy" > 0 OR "mta" > 0 OR "mailbox" > 0 GROUP BY "host"
        ||| % { hold: '%ds' % s.service_hold_seconds } },
        zabbix: {},
        nagios: { check: 'services' },
      },
    },
    {
      name: 'TarvikLockoutRising',
      severity: 'warning',
      'for': '0',
      facts: ['tarvik_accounts'],
      settings: ['lockout_rise_accounts', 'lockout_rise_ratio'],
      summary(v): 'Accounts in lockout on %s rose sharply within an hour' % v.host,
      description(v):
        '%s more accounts on %s are in lockout than an hour ago, an increase of at least %s. ' % [v.value, v.host, v.setting('lockout_rise_ratio')]
        + 'This is often a password-guessing attack: check the mailbox and proxy logs for failed logins and their sources.',
      condition(v): 'accounts in lockout rose by %s or more, and by %s or more, since an hour before'
                    % [v.setting('lockout_rise_accounts'), v.setting('lockout_rise_ratio')],
      resolves(v): 'the next hourly run does not rise again as much',
      unknown(v): 'quiet: it compares two fresh runs',
      routes: {
        prometheus: { expr(p): |||
          tarvik_accounts{status="lockout"} - tarvik_accounts{status="lockout"} offset 1h
            >= on(job, instance) group_left %(accounts)s
          and tarvik_accounts{status="lockout"}
            >= tarvik_accounts{status="lockout"} offset 1h
              * on(job, instance) group_left() (1 + %(ratio)s)
        ||| % { accounts: p.threshold('lockout_rise_accounts'), ratio: p.threshold('lockout_rise_ratio') } },
        influxdb: { query(s): |||
          SELECT "before", "rise" FROM (
            SELECT first("flux_zimbra_flux_zimbra_store_number_lockout_account") AS "before",
            last("flux_zimbra_flux_zimbra_store_number_lockout_account")
            - first("flux_zimbra_flux_zimbra_store_number_lockout_account") AS "rise"
            FROM "tarvik_hourly" WHERE time > now() - 90m GROUP BY "host")
            WHERE "rise" >= %(accounts)d AND "rise" >= %(ratio)s * "before" GROUP BY "host"
        ||| % { accounts: s.lockout_rise_accounts, ratio: text.number(s.lockout_rise_ratio) } },
        zabbix: {},
        nagios: route.cannot("a rise needs the record of an hour before, and the companion's output holds only the last one; the lockouts check shows the count, with thresholds of the administrator's"),
      },
    },
  ],
}

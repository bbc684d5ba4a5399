// What the Grafana dashboards say of the catalogue: the queries that compare
// with a threshold or read the suite's dates, the colours and texts that
// name a threshold, and the queries that share a part with those.
// scripts/render-monitoring sets them in the dashboards (which are otherwise
// edited as they are), panel by panel id, with jq: edit them here.
local catalogue = import 'alerts.libsonnet';
local prometheus = import 'prometheus.libsonnet';
local text = import 'text.libsonnet';

local value(name, per) = catalogue.settings[name].default / per;
// A setting's default in words, e.g. "26 hours".
local words(name) = text.default(catalogue.settings[name]);
local ending = 'Licences ending in %s' % words('licence_ending_seconds');

// The Prometheus dashboard compares with each host's own threshold
// (tarvik:threshold:NAME, which the rules record from the settings and
// their per-job and per-host values), as the alerts do.
local p = prometheus.helpers;

local serviceGone = p.serviceGone;

// The Hosts table's column of services no longer enabled: the sum of each
// one's bit (its value mapping names them), weighted by a constant vector
// so that each series is read once; 0 on a host with a service enabled and
// none gone, no value on one with no service enabled within the hold.
local serviceBits = [['ldap', 1], ['proxy', 2], ['mta', 4], ['store', 8]];
local servicesGone =
  'sum by (instance) ((%s) * on(zimbra_service) group_left() (%s))'
  % [serviceGone('== bool'),
     std.join(' or ', ['label_replace(vector(%d), "zimbra_service", "%s", "", "")' % [b[1], b[0]] for b in serviceBits])];

// The suite's dates in seconds, whichever unit they came in; the host
// detail's for the host selected.
local licenceEnd = p.date('tarvik_suite_licence_end_raw');
local lastScan = p.date('tarvik_suite_backup_last_scan_raw');
local hostLicenceEnd = p.date('tarvik_suite_licence_end_raw{instance=~"$host"}');
local hostLastScan = p.date('tarvik_suite_backup_last_scan_raw{instance=~"$host"}');

// A table column's or override's colours: the step that turns red at a
// mode's stale threshold.
local stale = {
  hourly: { '2': value('hourly_stale_seconds', 1) },
  daily: { '2': value('daily_stale_seconds', 1) },
};
local times = 'hourly orange after 90 minutes and red after %s, daily orange after 25 hours and red after %s'
              % [words('hourly_stale_seconds'), words('daily_stale_seconds')];

// The InfluxDB dashboard renders the settings' defaults in (InfluxDB has
// no settings series).
local influx = {
  // The hosts a fleet figure counts: those that sent a record this week
  // (the dashboard's own horizon, no setting: a host that stopped sending
  // is stale for that long, then forgotten).
  seen:: 'time > now() - 7d',
  // A setting in seconds as an InfluxQL duration, in its largest whole unit.
  within(name)::
    local n = catalogue.settings[name].default;
    local unit = [u for u in [[86400, 'd'], [3600, 'h'], [60, 'm'], [1, 's']] if n % u[0] == 0][0];
    '%d%s' % [n / unit[0], unit[1]],
  // A setting in seconds as milliseconds, the unit of the suite's dates.
  ms(name):: '%d' % (catalogue.settings[name].default * 1000),
  // Each host's last daily record within `where`, its dates (the licence's
  // end, the backup's last scan) in milliseconds whichever unit they came
  // in, and the backup's age at the report.
  daily(where=self.seen)::
    local ms = catalogue.dates.influxMs;
    '(SELECT "expired", %(end)s AS "date_end", "data_path", %(scan)s AS "last_scan", "report_time" - %(scan)s AS "age" FROM (SELECT last("flux_zimbra_flux_zimbra_morvane_expired") AS "expired", last("flux_zimbra_flux_zimbra_morvane_dateEnd") AS "end", last("flux_zimbra_flux_zimbra_morvane_dataPath") AS "data_path", last("flux_zimbra_flux_zimbra_morvane_backupStat_scan_lastScan") AS "scan", last("report_time") AS "report_time" FROM "tarvik_daily" WHERE %(where)s GROUP BY "host"))'
    % { end: ms('end'), scan: ms('scan'), where: where },
  host:: '"host" =~ /^$host$/ AND $timeFilter',
  // The hosts of a mode that TarvikProbeStale holds: its own query, counted.
  stale(mode)::
    local alert = [a for a in catalogue.alerts if a.name == 'TarvikProbeStale'][0];
    local defaults = { [n]: catalogue.settings[n].default for n in catalogue.settingOrder };
    'SELECT count("gathers") AS "%s" FROM (%s)'
    % [mode, std.join(' ', [std.stripChars(l, ' ') for l in std.split(std.rstripChars(alert.routes.influxdb.byMode[mode](defaults), '\n'), '\n')])],
  // The services enabled within the period and not in the last record, as
  // the sum of each one's bit (as on Prometheus).
  servicesGone:: std.join(' + ', [
    local f = 'flux_zimbra_flux_zimbra_%(s)s_number_%(s)s_server' % { s: b[0] };
    '%d * (max("%s") - last("%s"))' % [b[1], f, f]
    for b in serviceBits
  ]),
};

{
  // Per dashboard file: { panel id, title?, description?, targets?: {
  // refId: query }, steps?: { index: value } (the panel's thresholds),
  // columns?: { column: { index: value } } (a table column's or a field
  // override's thresholds) }.
  'packaging/monitoring/grafana/tarvik-prometheus.json': [
    {
      id: 103,
      description: "Hosts whose hourly file is older than the host's stale threshold (by default %s) or whose daily file is older than its own (by default %s): their values are old."
                   % [words('hourly_stale_seconds'), words('daily_stale_seconds')],
      targets: { A: @'count(count by (instance) ((time() - node_textfile_mtime_seconds{file=~"(.*/)?tarvik_hourly\\.prom"} > on(job, instance) group_left %s) or (time() - node_textfile_mtime_seconds{file=~"(.*/)?tarvik_daily\\.prom"} > on(job, instance) group_left %s))) or vector(0)'
                    % [p.threshold('hourly_stale_seconds'), p.threshold('daily_stale_seconds')] },
    },
    {
      id: 104,
      targets: { A: 'count(count by (instance) ((tarvik_suite_licence_expired == 1) or (%s <= time()))) or vector(0)' % licenceEnd },
    },
    {
      id: 105,
      title: ending,
      description: "Hosts whose suite licence ends within the host's threshold (by default %s) and has not ended yet." % words('licence_ending_seconds'),
      targets: { A: 'count(((%s > time()) < on(job, instance) (time() + %s)) unless on(instance) (tarvik_suite_licence_expired == 1)) or vector(0)'
                    % [licenceEnd, p.threshold('licence_ending_seconds')] },
    },
    {
      id: 106,
      description: "Hosts with a backup configured whose last scan was older than the host's threshold (by default %s) at the last daily report, or that never ran."
                   % words('backup_max_age_seconds'),
      targets: { A: 'count(((max without(mode) (tarvik_probe_last_success_timestamp_seconds{mode="daily"}) - %s > on(job, instance) %s) or on(instance) (tarvik_suite_backup_last_scan_raw == 0)) and on(instance) tarvik_suite_backup_info{data_path!=""}) or vector(0)'
                    % [lastScan, p.threshold('backup_max_age_seconds')] },
    },
    {
      id: 108,
      description: "Hosts with a service that the directory had enabled for them within the host's hold (by default the last %s) and has not now."
                   % words('service_hold_seconds'),
      targets: { A: 'count(count by (instance) (%s)) or vector(0)' % serviceGone('==') },
    },
    {
      id: 111,
      description: 'One row per host; licence use is the accounts the suite counts against its licensed users (orange from %s); click a host for its detail below. Times since the last success: %s.'
                   % [words('licence_usage_ratio'), times],
      targets: {
        D: 'max by (instance) ((%s - time()) / 86400)' % licenceEnd,
        E: 'max by (instance) ((max without(mode) (tarvik_probe_last_success_timestamp_seconds{mode="daily"}) - %s) / 3600) or max by (instance) (tarvik_suite_backup_info{data_path=""} * 0 - 1) or max by (instance) (tarvik_suite_backup_last_scan_raw == 0) - 2'
           % lastScan,
        G: servicesGone,
      },
      columns: {
        'Hourly: since last success': stale.hourly,
        'Daily: since last success': stale.daily,
        'Licence days left': { '2': value('licence_ending_seconds', 86400) },
        'Backup age (hours)': { '1': value('backup_max_age_seconds', 3600) },
        'Licence use (%)': { '1': value('licence_usage_ratio', 0.01) },
      },
    },
    {
      id: 3,
      description: 'How long ago the last successful run in each mode ended: %s (when the stale alerts fire).' % times,
      steps: stale.hourly,
      columns: { hourly: stale.hourly, daily: stale.daily },
    },
    {
      id: 11,
      description: 'Days until the suite\'s licence ends: orange within %s, red when it has ended.' % words('licence_ending_seconds'),
      steps: { '2': value('licence_ending_seconds', 86400) },
      targets: { A: '(%s - time()) / 86400' % hostLicenceEnd },
    },
    {
      id: 12,
      steps: { '1': value('backup_max_age_seconds', 3600) },
      targets: { A: '(tarvik_probe_last_success_timestamp_seconds{instance=~"$host",mode="daily"} - ignoring(mode) %s) / 3600 or max by (instance) (tarvik_suite_backup_info{instance=~"$host",data_path=""} * 0 - 1) or max by (instance) (tarvik_suite_backup_last_scan_raw{instance=~"$host"} == 0) - 2'
                    % hostLastScan },
    },
    {
      id: 14,
      targets: { A: 'max by (instance) ((tarvik_suite_licence_expired{instance=~"$host"} == 1) or (%s <= time()) * 0 + 1 or tarvik_suite_licence_expired{instance=~"$host"})' % hostLicenceEnd },
    },
  ],
  'packaging/monitoring/grafana/tarvik-influxdb.json': [
    {
      id: 101,
      targets: { A: 'SELECT count("n") AS "hosts" FROM (SELECT last("flux_zimbra_flux_zimbra_store_number_account") AS "n" FROM "tarvik_hourly" WHERE %s GROUP BY "host")' % influx.seen },
    },
    {
      id: 109,
      targets: { A: 'SELECT last("flux_zimbra_flux_zimbra_store_version") AS "version", last("flux_zimbra_flux_zimbra_store_patch") AS "patch" FROM "tarvik_daily" WHERE %s GROUP BY "host"' % influx.seen },
    },
    {
      id: 103,
      description: 'Hosts where Telegraf has gathered nothing of tarvik for %s (hourly) or %s (daily), neither a record nor a failed run: the gather stopped, so their values are old. A host whose runs fail counts under Probe failing, not here. As TarvikProbeStale.'
                   % [words('hourly_stale_seconds'), words('daily_stale_seconds')],
      targets: { A: influx.stale('hourly'), B: influx.stale('daily') },
    },
    {
      id: 104,
      targets: { A: 'SELECT count("date_end") AS "hosts" FROM %s WHERE "expired" = true OR ("date_end" > 0 AND "date_end" <= ${__to})' % influx.daily() },
    },
    {
      id: 105,
      title: ending,
      description: 'Hosts whose suite licence ends within %s and has not ended yet.' % words('licence_ending_seconds'),
      targets: { A: 'SELECT count("date_end") AS "hosts" FROM %s WHERE "expired" = false AND "date_end" > ${__to} AND "date_end" < ${__to} + %s'
                    % [influx.daily(), influx.ms('licence_ending_seconds')] },
    },
    {
      id: 106,
      description: 'Hosts with a backup configured whose last scan was over %s old when the daily report was taken, or that never ran.' % words('backup_max_age_seconds'),
      targets: { A: "SELECT count(\"last_scan\") AS \"hosts\" FROM %s WHERE \"data_path\" != '' AND (\"last_scan\" = 0 OR \"age\" > %s)"
                    % [influx.daily(), influx.ms('backup_max_age_seconds')] },
    },
    {
      id: 107,
      targets: { A: "SELECT count(\"last_scan\") AS \"hosts\" FROM %s WHERE \"data_path\" = ''" % influx.daily() },
    },
    {
      id: 108,
      description: 'Hosts with a service that the directory had enabled for them within the last %s and has not in their last record.' % words('service_hold_seconds'),
      targets: { A: 'SELECT count("gone") AS "hosts" FROM (SELECT %s AS "gone" FROM "tarvik_hourly" WHERE time > now() - %s GROUP BY "host") WHERE "gone" > 0'
                    % [influx.servicesGone, influx.within('service_hold_seconds')] },
    },
    {
      // The last hourly record of each host that is not stale.
      id: 110,
      targets: { A: 'SELECT top("lockout", "host", 10) AS "lockout" FROM (SELECT last("flux_zimbra_flux_zimbra_store_number_lockout_account") AS "lockout" FROM "tarvik_hourly" WHERE time > now() - %s GROUP BY "host")'
                    % influx.within('hourly_stale_seconds') },
    },
    {
      id: 111,
      targets: {
        A: 'SELECT last("flux_zimbra_flux_zimbra_store_number_account") AS "accounts" FROM "tarvik_hourly" WHERE %s GROUP BY "host"' % influx.seen,
        B: 'SELECT last("report_time") AS "last daily" FROM "tarvik_daily" WHERE %s GROUP BY "host"' % influx.seen,
        C: 'SELECT "version", "patch", "backup data path", %s AS "last backup scan" FROM (SELECT last("flux_zimbra_flux_zimbra_store_version") AS "version", last("flux_zimbra_flux_zimbra_store_patch") AS "patch", last("flux_zimbra_flux_zimbra_morvane_dataPath") AS "backup data path", last("flux_zimbra_flux_zimbra_morvane_backupStat_scan_lastScan") AS "scan" FROM "tarvik_daily" WHERE %s GROUP BY "host") GROUP BY "host"'
           % [catalogue.dates.influxMs('scan'), influx.seen],
        D: 'SELECT ("date_end" - ${__to}) / 86400000 AS "licence days left" FROM %s WHERE "date_end" > 0 GROUP BY "host"' % influx.daily(),
        E: "SELECT \"age\" / 3600000 AS \"backup age\" FROM %s WHERE \"last_scan\" > 0 AND \"data_path\" != '' GROUP BY \"host\"" % influx.daily(),
        F: 'SELECT %s AS "services no longer enabled" FROM "tarvik_hourly" WHERE time > now() - %s GROUP BY "host"'
           % [influx.servicesGone, influx.within('service_hold_seconds')],
      },
      columns: {
        'licence days left': { '2': value('licence_ending_seconds', 86400) },
        'backup age': { '1': value('backup_max_age_seconds', 3600) },
      },
    },
    {
      id: 2,
      description: "Days from the end of the time range to the end of the suite's licence (dateEnd, in milliseconds or seconds since 1970); none when the licence has no end date. Orange under %s, red once it has ended."
                   % words('licence_ending_seconds'),
      steps: { '2': value('licence_ending_seconds', 86400) },
      targets: { A: 'SELECT ("date_end" - ${__to}) / 86400000 AS "days left" FROM %s WHERE "date_end" > 0 GROUP BY "host"' % influx.daily(influx.host) },
    },
    {
      id: 3,
      description: "Hours from the suite's last backup scan (backupStat.scan.lastScan) to when the daily report was taken (report_time). Red from %s; none when the suite has no backup configured (no data path) or no scan yet."
                   % words('backup_max_age_seconds'),
      steps: { '1': value('backup_max_age_seconds', 3600) },
      targets: { A: "SELECT \"age\" / 3600000 AS \"hours\" FROM %s WHERE \"last_scan\" > 0 AND \"data_path\" != '' GROUP BY \"host\"" % influx.daily(influx.host) },
    },
  ],
}

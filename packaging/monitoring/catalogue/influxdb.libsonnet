// The InfluxDB route: each alert's InfluxQL query as a file of its own
// (packaging/monitoring/influxdb/NAME.influxql, or NAME-MODE.influxql for an
// alert with a query per mode), for Grafana's alerting, Kapacitor or a
// script run from cron.
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

// What the queries read: each setting's default (InfluxQL has no
// variables).
local settings = { [n]: catalogue.settings[n].default for n in catalogue.settingOrder };

// An alert's words in the files' comments.
local words(mode) = {
  host: 'a host',
  mode: mode,
  byMode(hourly, daily): if mode == 'daily' then daily else hourly,
  label(name): { file: 'the %s record' % mode, check: 'a', zimbra_service: 'a' }[name],
  duration: 'long',
  percent: 'at least %s' % text.default(catalogue.settings.licence_usage_ratio),
  value: 'many',
  setting(name): text.default(catalogue.settings[name]),
  when(label, value, words): '',
  reason(before, after): '',
  companion: 'telegraf',
};

local file(alert, mode, query) =
  local w = words(if mode == '' then 'daily' else mode);
  |||
    -- %(name)s (%(severity)s): %(summary)s.
    -- One row per host in trouble, none while all is well; ${__to} is the
    -- time of the check in milliseconds. Rendered from the alert catalogue
    -- (packaging/monitoring/catalogue) by scripts/render-monitoring.
  ||| % { name: alert.name + (if mode == '' then '' else ', ' + mode), severity: alert.severity, summary: alert.summary(w) }
  + std.rstripChars(query(settings), '\n');

{
  // Every query file, by its path in the source tree.
  files:: std.foldl(function(acc, o) acc + o, [
    local r = a.routes.influxdb;
    if std.objectHas(r, 'byMode') then {
      ['packaging/monitoring/influxdb/%s-%s.influxql' % [a.name, m]]: file(a, m, r.byMode[m])
      for m in std.objectFields(r.byMode)
    } else {
      ['packaging/monitoring/influxdb/%s.influxql' % a.name]: file(a, '', r.query),
    }
    for a in catalogue.alerts
    if !std.objectHas(a.routes.influxdb, 'cannot')
  ], {}),
}

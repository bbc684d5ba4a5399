// What the Grafana dashboards say of the catalogue's settings: the queries
// that compare with a threshold, the colours and texts that name one.
// scripts/render-monitoring sets them in the dashboards (which are otherwise
// edited as they are), panel by panel id, with jq: edit them here.
local catalogue = import 'alerts.libsonnet';
local prometheus = import 'prometheus.libsonnet';
local text = import 'text.libsonnet';

local value(name, per) = catalogue.settings[name].default / per;
local ending = 'Licences ending in %s' % text.default(catalogue.settings.licence_ending_seconds);

// The Prometheus dashboard compares with each host's own threshold
// (tarvik:threshold:NAME, which the rules record from the settings and
// their per-job and per-host values), as the alerts do.
local p = prometheus.helpers;

// A service no longer enabled: enabled within the hold before now (the
// companion writes when each service was last enabled), not enabled now.
// `selector` narrows both series (e.g. to one service); `is` is the
// comparison with 0 (`== bool` gives 1 for one gone, 0 for one enabled).
local serviceGone(selector, is='==') =
  'tarvik_service_enabled%(s)s %(is)s 0 and on(job, instance, zimbra_service) (time() - tarvik_service_last_enabled_timestamp_seconds%(s)s < on(job, instance) group_left %(hold)s)'
  % { s: selector, is: is, hold: p.threshold('service_hold_seconds') };

// The Hosts table's column of services no longer enabled: the sum of each
// one's bit (its value mapping names them), 0 on a host with none.
local serviceBits = [['ldap', 1], ['proxy', 2], ['mta', 4], ['store', 8]];
local servicesGone =
  'sum by (instance) (%s) or sum by (instance) (tarvik_service_enabled * 0)'
  % std.join(' or ', ['%d * (%s)' % [b[1], serviceGone('{zimbra_service="%s"}' % b[0], '== bool')] for b in serviceBits]);

{
  // Per dashboard file: { panel id, title?, description?, targets?: {
  // refId: query }, steps?: { index: value } (the panel's thresholds),
  // columns?: { column: { index: value } } (a table column's thresholds) }.
  'packaging/monitoring/grafana/tarvik-prometheus.json': [
    { id: 3, steps: { '2': value('hourly_stale_seconds', 1) } },
    { id: 11, steps: { '2': value('licence_ending_seconds', 86400) } },
    { id: 12, steps: { '1': value('backup_max_age_seconds', 3600) } },
    { id: 105, title: ending },
    {
      id: 108,
      targets: { A: 'count(count by (instance) (%s)) or vector(0)' % serviceGone('') },
    },
    { id: 111, targets: { G: servicesGone } },
  ],
  'packaging/monitoring/grafana/tarvik-influxdb.json': [
    { id: 2, steps: { '2': value('licence_ending_seconds', 86400) } },
    { id: 3, steps: { '1': value('backup_max_age_seconds', 3600) } },
    { id: 105, title: ending },
  ],
}

// The Grafana dashboards' thresholds (their colours) and the titles that
// name a threshold, from the catalogue's settings: scripts/render-monitoring
// sets them in the dashboards (which are otherwise edited as they are),
// panel by panel id, with jq.
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

local value(name, per) = catalogue.settings[name].default / per;
local ending = 'Licences ending in %s' % text.default(catalogue.settings.licence_ending_seconds);

{
  // Per dashboard file: { panel id, title?, steps: { index: value } }.
  'packaging/monitoring/grafana/tarvik-prometheus.json': [
    { id: 3, steps: { '2': value('hourly_stale_seconds', 1) } },
    { id: 11, steps: { '2': value('licence_ending_seconds', 86400) } },
    { id: 12, steps: { '1': value('backup_max_age_seconds', 3600) } },
    { id: 105, title: ending },
  ],
  'packaging/monitoring/grafana/tarvik-influxdb.json': [
    { id: 2, steps: { '2': value('licence_ending_seconds', 86400) } },
    { id: 3, steps: { '1': value('backup_max_age_seconds', 3600) } },
    { id: 105, title: ending },
  ],
}

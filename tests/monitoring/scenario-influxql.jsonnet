// The catalogue's InfluxQL alert queries, rendered with the settings of a
// scenario (the defaults, with its edits), and the alerts this route cannot
// express, with the reason.
//
//   jsonnet -J packaging/monitoring/catalogue --tla-code edits='{...}' scenario-influxql.jsonnet
local catalogue = import 'alerts.libsonnet';

function(edits={})
  local s = { [k]: catalogue.settings[k].default for k in std.objectFields(catalogue.settings) } + edits;
  {
    queries: std.flattenArrays([
      local r = a.routes.influxdb;
      if std.objectHas(r, 'cannot') then []
      else if std.objectHas(r, 'byMode') then
        [{ alert: a.name, mode: m, sql: r.byMode[m](s) } for m in std.objectFields(r.byMode)]
      else [{ alert: a.name, mode: null, sql: r.query(s) }]
      for a in catalogue.alerts
    ]),
    cannot: { [a.name]: a.routes.influxdb.cannot for a in catalogue.alerts if std.objectHas(a.routes.influxdb, 'cannot') },
  }

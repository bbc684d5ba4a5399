// The Icinga/Nagios route: check_tarvik, the plugin on the mail host, reads
// the companion's textfile output and judges each alert of the catalogue
// whose nagios route names one of its checks (runs, backup, licence,
// services). It compiles in what this file renders,
// packaging/monitoring/nagios/checks.json: each such alert's severity (the
// state it gives: WARNING or CRITICAL), its summary (the text of the
// plugin's line), and the settings (the defaults of the plugin's -w, -c and
// long options) with the units their values are shown in.
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

// The words of a summary on this route: placeholders that the plugin fills
// in when it prints the line, a setting with the value it runs with.
local words = {
  host: '{host}',
  mode: '{mode}',
  byMode(hourly, daily): '{mode}',
  label(name): '{label:%s}' % name,
  duration: '{duration}',
  percent: '{percent}',
  value: '{value}',
  setting(name): '{setting:%s}' % name,
  companion: 'tarvik-textfile',
};

local onRoute = [a for a in catalogue.alerts if !std.objectHas(a.routes.nagios, 'cannot')];

local table = {
  // A date of the suite at or above this is in milliseconds, below in
  // seconds.
  millis_from: std.get(catalogue, 'dates', { millisFrom: 1e11 }).millisFrom,
  settings: {
    [name]: {
      local s = catalogue.settings[name],
      local u = text.shown[s.shown],
      default: s.default,
      per: u.per,
      one: u.one,
      many: u.many,
    }
    for name in catalogue.settingOrder
  },
  alerts: {
    [a.name]: {
      check: a.routes.nagios.check,
      severity: a.severity,
      summary: a.summary(words),
    }
    for a in onRoute
  },
};

{
  checks:: std.manifestJsonEx(table, '  '),
}

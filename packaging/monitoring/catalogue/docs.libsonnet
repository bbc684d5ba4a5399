// docs/alerts.md: the parts rendered from the catalogue (the alert table,
// what each route cannot express, the settings table) between markers in
// the hand-written page, which the render reads and writes back.
local catalogue = import 'alerts.libsonnet';
local prometheus = import 'prometheus.libsonnet';
local text = import 'text.libsonnet';

local page = importstr '../../../docs/alerts.md';

// The words of the page: each threshold as its default.
local words = {
  host: 'the host',
  mode: 'MODE',
  byMode(hourly, daily): hourly + ' (hourly), ' + daily + ' (daily)',
  label(name): '`%s`' % name,
  duration: 'how long',
  percent: 'the share',
  value: 'the value',
  setting(name): text.default(catalogue.settings[name]),
  when(label, value, words): '',
  reason(before, after): '',
  companion: 'tarvik-textfile',
};

local routeNames = { prometheus: 'Prometheus', influxdb: 'InfluxDB', zabbix: 'Zabbix', nagios: 'Icinga/Nagios' };
local routes = ['prometheus', 'influxdb', 'zabbix', 'nagios'];
local can(a, r) = !std.objectHas(a.routes[r], 'cannot');

local cell(s) = std.strReplace(s, '|', '\\|');

local alertTable =
  '| Alert | Severity | Condition | `for` | Resolves when | While the probe fails or its file is stale | Routes |\n'
  + '|---|---|---|---|---|---|---|\n'
  + std.join('', [
    '| `%s` | %s | %s | %s | %s | %s | %s |\n' % [
      a.name, a.severity, cell(a.condition(words)), a['for'], cell(a.resolves(words)),
      cell(if a.unknown(words) == '' then '-' else a.unknown(words)),
      std.join(', ', [routeNames[r] for r in routes if can(a, r)]),
    ]
    for a in catalogue.alerts
  ]);

local cannotList =
  std.join('', [
    '- **%s**: %s.\n' % [
      routeNames[r],
      std.join('; ', ['`%s`: %s' % [a.name, a.routes[r].cannot] for a in catalogue.alerts if !can(a, r)]
                     + ['`%s` without %s' % [a.name, a.routes[r].lacks] for a in catalogue.alerts
                        if can(a, r) && std.objectHas(a.routes[r], 'lacks')]),
    ]
    for r in routes
  ]);

local settingsTable =
  '| Setting | Default | Unit | Used by |\n|---|---|---|---|\n'
  + '| `tarvik:setting:targets` | `%s`: every target | a selector | all alerts: put your job selector here, e.g. `up{job="node"}` |\n' % prometheus.targets.expr
  + std.join('', [
    local s = catalogue.settings[n];
    '| `tarvik:setting:%s` | %s (%s) | %s | %s |\n' % [n, text.number(s.default), text.default(s), s.unit, s.used_by]
    for n in catalogue.settingOrder
  ])
  + '| `tarvik:setting:links` (labels) | %s | | every alert\'s `runbook_url` and `dashboard` |\n'
    % std.join(', ', ['`%s="%s"`' % [k, prometheus.links.labels[k]] for k in std.objectFields(prometheus.links.labels)]);

local begin(name) = '<!-- rendered from packaging/monitoring/catalogue by scripts/render-monitoring: %s -->' % name;
local end = '<!-- end of the rendered part -->';

// The page's lines with those between begin(name) and the next end
// replaced by content (whose own lines end in newlines).
local splice(lines, name, content) =
  local b = [i for i in std.range(0, std.length(lines) - 1) if lines[i] == begin(name)];
  assert std.length(b) == 1 : 'docs/alerts.md has no single marker for ' + name;
  local e = [i for i in std.range(b[0] + 1, std.length(lines) - 1) if lines[i] == end];
  assert std.length(e) >= 1 : 'docs/alerts.md has no end marker after ' + name;
  lines[0:b[0] + 1] + std.split(std.rstripChars(content, '\n'), '\n') + lines[e[0]:];

{
  page:: std.join('\n', std.foldl(function(p, part) splice(p, part[0], part[1]), [
    ['the alert table', alertTable],
    ['what each route cannot express', cannotList],
    ['the settings', settingsTable],
  ], std.split(page, '\n'))),
}

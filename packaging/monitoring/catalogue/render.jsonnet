// Every file rendered from the catalogue, by its path in the source tree.
// scripts/render-monitoring writes them (jsonnet -S -m).
local catalogue = import 'alerts.libsonnet';
local nagios = import 'nagios.libsonnet';
local prometheus = import 'prometheus.libsonnet';
local influxdb = import 'influxdb.libsonnet';
local docs = import 'docs.libsonnet';
local text = import 'text.libsonnet';
local zabbix = import 'zabbix.libsonnet';

// A YAML scalar in single quotes (no escapes but the doubled quote).
local quote(s) = "'" + std.strReplace(s, "'", "''") + "'";

// An expression as a YAML literal block under `key:`, indented by `pad`.
local block(key, s, pad) =
  local body = std.rstripChars(s, '\n');
  if std.length(std.findSubstr('\n', body)) == 0 && std.length(body) < 70 then
    '%s%s: %s\n' % [pad, key, body]
  else
    '%s%s: |-\n%s\n' % [pad, key, text.indent(body, pad + '  ')];

// A text as a YAML folded block (its words wrapped), or quoted when short.
local folded(key, s, pad) =
  if std.length(s) < 80 then '%s%s: %s\n' % [pad, key, quote(s)]
  else '%s%s: >-\n%s\n' % [pad, key, std.join('\n', [pad + '  ' + l for l in text.wrap(s, 88)])];

local comments(lines, pad) = std.join('', ['%s# %s\n' % [pad, l] for l in lines]);

local pad = '      ';

local recordRule(r) =
  comments(std.get(r, 'comment', []), pad)
  + '%s- record: %s\n' % [pad, r.record]
  + block('expr', r.expr, pad + '  ');

local alertRule(a) =
  local p = a.routes.prometheus;
  local ann = prometheus.annotations(a);
  '\n' + comments(std.get(prometheus.sections, a.name, []), pad)
  + '%s- alert: %s\n' % [pad, a.name]
  + block('expr', p.expr(prometheus.helpers), pad + '  ')
  + (if a['for'] == '0' then '' else '%s  for: %s\n' % [pad, a['for']])
  + '%s  labels:\n%s    severity: %s\n' % [pad, pad, a.severity]
  + '%s  annotations:\n' % pad
  + folded('summary', ann.summary, pad + '    ')
  + folded('description', ann.description, pad + '    ')
  + '%s    runbook_url: %s\n' % [pad, quote(ann.runbook_url)]
  + '%s    dashboard: %s\n' % [pad, quote(ann.dashboard)];

local onPrometheus = [a for a in catalogue.alerts if !std.objectHas(a.routes.prometheus, 'cannot')];

local rules = |||
                # Alert rules for the metrics that tarvik-textfile writes into
                # node_exporter's textfile directory (tarvik_hourly.prom, tarvik_daily.prom).
                # Rendered from packaging/monitoring/catalogue by scripts/render-monitoring:
                # edit the catalogue, not this file.
                # docs/alerts.md (/usr/share/doc/tarvik-monitoring/alerts.md) is what each alert means;
                # its sections are the alerts' runbook_url. Load them in Prometheus with the
                # settings (thresholds, the targets watched, the links), which are yours to
                # edit:
                #   rule_files:
                #     - /etc/tarvik/prometheus/tarvik.settings.yml
                #     - /usr/share/tarvik/prometheus/tarvik.rules.yml
                # Each alert carries the labels of the host's node_exporter target
                # (instance, job). tarvik.rules.test.yml beside this file holds a promtool
                # test for every rule: promtool test rules tarvik.rules.test.yml
                #
                # One group, so that its rules run in order at each evaluation: what is
                # known of each host first, then the alerts that read it.
                groups:
                  - name: tarvik
                    rules:
              ||| + std.join('', [recordRule(r) for r in prometheus.records])
              + std.join('', [alertRule(a) for a in onPrometheus]);

local settingRule(name) =
  local s = catalogue.settings[name];
  comments(text.wrap(s.help + ' Default: %s.' % text.default(s), 70), pad)
  + '%s- record: %s\n%s  expr: vector(%s)\n' % [pad, prometheus.setting(name), pad, text.number(s.default)];

local settings = |||
                   # The settings of tarvik's alert rules: the thresholds, the targets the rules
                   # watch, and the links every alert carries. Installed as
                   # /etc/tarvik/prometheus/tarvik.settings.yml, a configuration file of the
                   # package: edit it here, and an upgrade keeps your values (dpkg asks when the
                   # shipped defaults change). Load it in Prometheus beside the rules:
                   #   rule_files:
                   #     - /etc/tarvik/prometheus/tarvik.settings.yml
                   #     - /usr/share/tarvik/prometheus/tarvik.rules.yml
                   # Each setting is a recorded series that the rules read; without this file
                   # the rules stay quiet and TarvikSettingsMissing fires.
                   # docs/alerts.md (/usr/share/doc/tarvik-monitoring/alerts.md) describes every alert.
                   groups:
                     - name: tarvik-settings
                       rules:
                 ||| + comments(prometheus.targets.help, pad)
                 + '%s- record: tarvik:setting:targets\n%s  expr: %s\n' % [pad, pad, prometheus.targets.expr]
                 + std.join('', [settingRule(n) for n in catalogue.settingOrder])
                 + comments(prometheus.links.help, pad)
                 + '%s- record: tarvik:setting:links\n%s  expr: vector(1)\n%s  labels:\n' % [pad, pad, pad]
                 + std.join('', ['%s    %s: %s\n' % [pad, k, prometheus.links.labels[k]] for k in std.objectFields(prometheus.links.labels)]);

// jsonnet -S ends each file with a newline of its own.
local file(s) = std.rstripChars(s, '\n');

{
  'packaging/monitoring/prometheus/tarvik.rules.yml': file(rules),
  'packaging/monitoring/prometheus/tarvik.settings.yml': file(settings),
  'docs/alerts.md': file(docs.page),
  'packaging/monitoring/zabbix/tarvik.yaml': file(zabbix.template),
  'packaging/monitoring/nagios/checks.json': file(nagios.checks),
} + { [f]: file(influxdb.files[f]) for f in std.objectFields(influxdb.files) }

// The Zabbix route: each alert's triggers, the one item each trigger reads,
// the template's macros from the settings, and the rendering of the
// template (packaging/monitoring/zabbix/tarvik.yaml) with the parts of
// packaging/monitoring/zabbix/template.libsonnet that describe the records.
//
// Zabbix applies a record's dependent items one at a time, and recomputes a
// trigger after each: a trigger that read two items of one record could see
// the new value of one beside the old value of the other, and open and close
// a problem in the same second. So every trigger reads exactly one item: a
// fact of the record, or an item computed from the whole record for that
// trigger alone. What is known is judged on the same item: nodata() of it
// for the bound, since the record (and so the item) arrives only from a
// successful run.
local template = import '../zabbix/template.libsonnet';
local catalogue = import 'alerts.libsonnet';
local text = import 'text.libsonnet';

local name = 'Zimbra by tarvik';

// The settings as the template's macros: their names, and how a default
// in the setting's unit becomes the macro's value.
local macros = {
  hourly_stale_seconds: 'TARVIK.HOURLY.NODATA',
  daily_stale_seconds: 'TARVIK.DAILY.NODATA',
  known_seconds: 'TARVIK.KNOWN',
  backup_max_age_seconds: 'TARVIK.BACKUP.MAX_AGE',
  licence_ending_seconds: 'TARVIK.LICENCE.ENDING',
  // The licence usage item is a percentage.
  licence_usage_ratio: 'TARVIK.LICENCE.USAGE.MAX',
  service_hold_seconds: 'TARVIK.SERVICE.HOLD',
  lockout_rise_accounts: 'TARVIK.LOCKOUT.RISE',
  lockout_rise_ratio: 'TARVIK.LOCKOUT.RISE.RATIO',
};
local macro(setting) = '{$%s}' % macros[setting];
// Seconds with Zabbix's largest whole suffix (26h, 3d).
local seconds(n) =
  local units = [['d', 86400], ['h', 3600], ['m', 60]];
  local fits = [u for u in units if n % u[1] == 0];
  if n == 0 then '0' else if fits == [] then '%ds' % n else '%d%s' % [n / fits[0][1], fits[0][0]];
local macroValue(setting) =
  local s = catalogue.settings[setting];
  if s.unit == 'seconds' then seconds(s.default)
  else if setting == 'licence_usage_ratio' then text.number(s.default * 100)
  else text.number(s.default);
local runbook = { macro: 'TARVIK.RUNBOOK', value: 'file:///usr/share/doc/tarvik-monitoring/alerts.md' };

// A stable UUID (version 4 form, as Zabbix asks) from a seed.
local uuid(seed) =
  local h = std.md5('tarvik zabbix ' + seed);
  h[0:12] + '4' + h[13:16] + '89ab'[std.parseHex(h[16]) % 4] + h[17:32];

// The triggers as the template first shipped them keep their UUIDs, so
// that an import over that template updates them and their open problems.
local shipped = {
  'TarvikProbeStale:hourly': '9e933ee3f9724870ab3f6b96f4a076b3',
  'TarvikProbeFailing:hourly': '44f7f0b106054bb7b280496c65aa7d0c',
  'TarvikRecordUnreadable:hourly': 'acf5791d84d24ebf88d3e81de4e11fbf',
  'TarvikProbeStale:daily': 'c9236a0f74d74cb3ab6f43bc76b2c19e',
  'TarvikProbeFailing:daily': '2d567570959048479b3b2e343286a1ed',
  'TarvikRecordUnreadable:daily': '22e74214b09e407a96cc0f0e59e49760',
  TarvikBackupNeverRan: '64111be28bc44c1abc36404465f0934b',
  TarvikBackupOld: '1f419932b70d4cdda24ac7e323a6567c',
  'TarvikBackupTargetUnusable:exists': '2e277999a8a44499973cbe1e69a16624',
  'TarvikBackupTargetUnusable:readable': 'f6f810857f6c4aafa91008e9a31a8ce4',
  'TarvikBackupTargetUnusable:valid': '9bdfb4567baf4e1b9e6e6c332012a5ec',
  'TarvikBackupTargetUnusable:lockok': 'd226e35da6b143e5834c3bc99a9b231e',
  'TarvikBackupTargetUnusable:writable': 'd1ebc8d175344998a08158da3fce9890',
  TarvikLicenceExpired: 'fcf9e97a00e0431cbd0e19a1aeea4627',
  TarvikLicenceWithinGrace: 'd1db284e7a6845d3b446feda4cce64d3',
  TarvikLicenceEndingSoon: 'e694c65b7e2f4ecc88397b47d9ff562a',
  TarvikLicenceNotYetValid: '6166c060ecc747c991d698f6be39c2ef',
  TarvikLicenceUsageHigh: '5943d353557b4867b4baf71a0d220b7d',
  TarvikLockoutRising: 'ec44589f5d2b4292a977cb8e8d79dd1e',
  'TarvikServiceNotEnabled:{#SERVICE}': '8b0a6d1d6c024e0cbe4682da963de4a8',
};

// JavaScript that the items computed for a trigger share: the daily
// record's suite block is `m` (the item's JSONPath step gives it).
local js = {
  // A date of the suite in seconds since the epoch (0: none), as the
  // catalogue reads them.
  date: |||
    function date(v) {
      v = Number(v);
      return v >= %s ? Math.floor(v / 1000) : v;
    }
  ||| % catalogue.dates.millisFrom,
  suite: 'var m = JSON.parse(value);\n',
  // A backup is configured when the suite names its data path.
  backup: |||
    var configured = (m.dataPath || '') !== '';
    var scan = (m.backupStat || {}).scan || {};
  |||,
};

// The whole text of the item a trigger reads: as {ITEM.LASTVALUE1} Zabbix
// cuts a text to 20 characters, through a macro function it does not.
local wholeValue = '{{ITEM.LASTVALUE1}.regsub("(.*)", \\1)}';

// A trigger of an alert on this route:
//   labels: the trigger's own labels (mode, check, zimbra_service), which
//     become its tags and the words' v.label();
//   item: the one item it reads: { key } of an item of the template, or an
//     item computed for it from a record: { key, name, master (a trapper
//     item's key), value_type, units, path (JSONPath to the part the script
//     reads), script }. Its key is z.item in the expression;
//   expression(z): its condition; z.item, z.known (the bound of what is
//     known, on the same item), z.macro(setting);
//   words: words of the texts that differ on this trigger (the item's value
//     is {ITEM.LASTVALUE1});
//   opdata, depends (the alert whose trigger of the same mode it waits
//     for), prototype (a trigger of the services' discovery), manual_close.
local perMode(f) = [f('hourly'), f('daily')];
local checks = ['exists', 'readable', 'valid', 'lockok', 'writable'];
local conditions = {
  TarvikProbeFailing: perMode(function(mode) {
    labels: { mode: mode },
    item: {
      key: 'tarvik.run.failure[%s]' % mode,
      name: 'tarvik %s run: why it failed' % mode,
      master: 'tarvik.run[%s]' % mode,
      value_type: 'TEXT',
      description: "The message of the last run when it failed, empty when it succeeded: the trigger's reason.",
      script: |||
        var r = JSON.parse(value);
        return r.success === 1 ? '' : String(r.message || 'the run failed');
      |||,
    },
    expression(z): 'length(last(%s))>0' % z.item,
    opdata: wholeValue,
    depends: 'TarvikProbeStale',
  }),
  TarvikProbeStale: perMode(function(mode) {
    labels: { mode: mode },
    item: { key: 'tarvik.run[%s]' % mode },
    expression(z): 'nodata(%s,%s)=1' % [z.item, z.macro('%s_stale_seconds' % mode)],
    words: {
      label(n): 'The item tarvik.run[%s]' % mode,
      duration: 'more than %s' % macro('%s_stale_seconds' % mode),
    },
  }),
  TarvikRecordUnreadable: perMode(function(mode) {
    labels: { mode: mode },
    item: { key: 'tarvik.record.valid[%s]' % mode },
    expression(z): 'last(%s)=0' % z.item,
    depends: 'TarvikProbeStale',
  }),
  TarvikBackupNeverRan: [{
    item: {
      key: 'tarvik.alert[TarvikBackupNeverRan]',
      name: 'Backup: configured and never ran',
      value_type: 'UNSIGNED',
      script: js.suite + js.date + js.backup + 'return configured && date(scan.lastScan) === 0 ? 1 : 0;\n',
    },
    expression(z): 'last(%s)=1 and %s' % [z.item, z.known],
  }],
  TarvikBackupOld: [{
    item: {
      key: 'tarvik.alert[TarvikBackupOld]',
      name: 'Backup: age of the last scan at the report, when configured',
      value_type: 'FLOAT',
      units: 's',
      description: 'Seconds from the last scan to when the report arrived; -1 with no backup configured or no scan.',
      script: js.suite + js.date + js.backup + |||
        var last = date(scan.lastScan);
        if (!configured || !(last > 0)) return -1;
        return Math.floor(Date.now() / 1000) - last;
      |||,
    },
    expression(z): 'last(%s)>%s and %s' % [z.item, z.macro('backup_max_age_seconds'), z.known],
    opdata: 'Last scan: {ITEM.LASTVALUE1} before the report',
  }],
  TarvikBackupTargetUnusable: [
    {
      labels: { check: check },
      item: {
        key: 'tarvik.alert[TarvikBackupTargetUnusable,%s]' % check,
        name: 'Backup: configured and its target fails the %s check' % check,
        value_type: 'UNSIGNED',
        script: js.suite + js.backup + 'return configured && m.%s !== true ? 1 : 0;\n' % check,
      },
      expression(z): 'last(%s)=1 and %s' % [z.item, z.known],
    }
    for check in checks
  ],
  TarvikLicenceExpired: [{
    item: {
      key: 'tarvik.alert[TarvikLicenceExpired]',
      name: 'Licence: when it counts as expired',
      value_type: 'UNSIGNED',
      units: 'unixtime',
      description: 'The end date, or 1 when the suite says it expired; 0 when it has none or is within its grace interval.',
      script: js.suite + js.date + |||
        if (m.isWithinGraceInterval === true) return 0;
        return m.expired === true ? 1 : date(m.dateEnd);
      |||,
    },
    expression(z): 'last(%s)>0 and last(%s)<=now() and %s' % [z.item, z.item, z.known],
  }],
  TarvikLicenceWithinGrace: [{
    item: { key: 'tarvik.licence.isWithinGraceInterval' },
    expression(z): 'last(%s)=1 and %s' % [z.item, z.known],
  }],
  TarvikLicenceEndingSoon: [{
    item: {
      key: 'tarvik.alert[TarvikLicenceEndingSoon]',
      name: 'Licence: the end date, while neither expired nor within grace',
      value_type: 'UNSIGNED',
      units: 'unixtime',
      description: 'The end date; 0 when it has none, or the suite says it expired or is within its grace interval.',
      script: js.suite + js.date + |||
        if (m.expired === true || m.isWithinGraceInterval === true) return 0;
        return date(m.dateEnd);
      |||,
    },
    expression(z): 'last(%s)>now() and last(%s)-now()<=%s and %s'
                   % [z.item, z.item, z.macro('licence_ending_seconds'), z.known],
    opdata: 'End: {ITEM.LASTVALUE1}',
    words: { duration: 'less than %s (at {ITEM.LASTVALUE1})' % macro('licence_ending_seconds') },
  }],
  TarvikLicenceNotYetValid: [{
    item: {
      key: 'tarvik.alert[TarvikLicenceNotYetValid]',
      name: 'Licence: the start date, or -1 when the suite says it is not yet valid',
      value_type: 'FLOAT',
      script: js.suite + js.date + 'return m.notYetValid === true ? -1 : date(m.dateStart);\n',
    },
    expression(z): '(last(%s)<0 or last(%s)>now()) and %s' % [z.item, z.item, z.known],
  }],
  TarvikLicenceUsageHigh: [{
    item: { key: 'tarvik.licence.usage' },
    expression(z): 'last(%s)>=%s and %s' % [z.item, z.macro('licence_usage_ratio'), z.known],
    opdata: 'Usage: {ITEM.LASTVALUE1}',
  }],
  TarvikServiceNotEnabled: [{
    labels: { zimbra_service: '{#SERVICE}' },
    item: { key: 'tarvik.service.enabled[{#SERVICE}]' },
    expression(z): 'last(%s)=0 and max(%s,%s)=1 and %s'
                   % [z.item, z.item, z.macro('service_hold_seconds'), z.known],
    prototype: true,
    manual_close: true,
  }],
  TarvikLockoutRising: [{
    item: { key: 'tarvik.accounts[lockout]' },
    // Only two records an hour apart: the last one younger than the
    // hourly bound.
    expression(z): 'change(%(i)s)>=%(rise)s and last(%(i)s)>=(1+%(ratio)s)*last(%(i)s,#2) and nodata(%(i)s,%(fresh)s)=0' % {
      i: z.item,
      rise: z.macro('lockout_rise_accounts'),
      ratio: z.macro('lockout_rise_ratio'),
      fresh: z.macro('hourly_stale_seconds'),
    },
    opdata: 'In lockout: {ITEM.LASTVALUE1}',
    words: { value: 'At least %s' % macro('lockout_rise_accounts') },
  }],
};

local onZabbix = [a for a in catalogue.alerts if !std.objectHas(a.routes.zabbix, 'cannot')];
local missing = [a.name for a in onZabbix if !std.objectHas(conditions, a.name)];
local extra = [n for n in std.objectFields(conditions) if std.length([a for a in onZabbix if a.name == n]) == 0];
assert missing == [] : 'alerts with no Zabbix trigger here and no reason why not: ' + std.join(', ', missing);
assert extra == [] : 'Zabbix triggers of no alert on this route: ' + std.join(', ', extra);

local path(key) = '/%s/%s' % [name, key];
local z(t) = {
  item: path(t.item.key),
  macro: macro,
  known: 'nodata(%s,%s)=0' % [path(t.item.key), macro('known_seconds')],
};
local triggerId(a, t) = std.join(':', [a.name] + [t.labels[l] for l in std.objectFields(std.get(t, 'labels', {}))]);

// The alerts' words on this route (see alerts.libsonnet).
local words(t) = {
  local labels = std.get(t, 'labels', {}),
  host: '{HOST.NAME}',
  mode: std.get(labels, 'mode', ''),
  byMode(hourly, daily): if self.mode == 'daily' then daily else hourly,
  label(n): labels[n],
  duration: '{ITEM.LASTVALUE1}',
  percent: '{ITEM.LASTVALUE1}',
  value: '{ITEM.LASTVALUE1}',
  setting(n): macro(n),
  when(label, value, words): if std.get(labels, label, '') == value then words else '',
  reason(before, after): before + wholeValue + after,
  companion: 'tarvik-zabbix',
} + std.get(t, 'words', {});

local priority = { critical: 'HIGH', warning: 'WARNING' };
local scope = {
  TarvikProbeFailing: 'availability',
  TarvikProbeStale: 'availability',
  TarvikRecordUnreadable: 'availability',
  TarvikBackupNeverRan: 'backup',
  TarvikBackupOld: 'backup',
  TarvikBackupTargetUnusable: 'backup',
  TarvikLicenceExpired: 'licence',
  TarvikLicenceWithinGrace: 'licence',
  TarvikLicenceEndingSoon: 'licence',
  TarvikLicenceNotYetValid: 'licence',
  TarvikLicenceUsageHigh: 'licence',
  TarvikServiceNotEnabled: 'services',
  TarvikLockoutRising: 'accounts',
};

local expression(t) = t.expression(z(t));
local trigger(a, t) =
  local v = words(t);
  local labels = std.get(t, 'labels', {});
  {
    uuid: std.get(shipped, triggerId(a, t), uuid('trigger ' + triggerId(a, t))),
    expression: expression(t),
    name: a.summary(v),
    [if std.objectHas(t, 'opdata') then 'opdata']: t.opdata,
    priority: priority[a.severity],
    description: a.description(v),
    [if std.get(t, 'manual_close', false) then 'manual_close']: 'YES',
    [if std.objectHas(t, 'depends') then 'dependencies']: [
      local d = [u for u in conditions[t.depends] if std.get(u, 'labels', {}) == { mode: labels.mode }][0];
      local da = [b for b in catalogue.alerts if b.name == t.depends][0];
      { name: da.summary(words(d)), expression: expression(d) },
    ],
    tags: [{ tag: 'alert', value: a.name }, { tag: 'scope', value: scope[a.name] }]
          + [{ tag: l, value: labels[l] } for l in std.objectFields(labels)],
    url: '{$%s}#%s' % [runbook.macro, std.get(a, 'runbook', std.asciiLower(a.name))],
  };

local all = std.flattenArrays([[{ alert: a, trigger: t } for t in conditions[a.name]] for a in onZabbix]);

// The items computed for the triggers, dependent on their record.
local computed(t) =
  local i = t.item;
  {
    uuid: uuid('item ' + i.key),
    name: i.name,
    type: 'DEPENDENT',
    key: i.key,
    delay: '0',
    [if i.value_type == 'TEXT' then 'trends']: '0',
    value_type: i.value_type,
    [if std.objectHas(i, 'units') then 'units']: i.units,
    [if std.objectHas(i, 'description') then 'description']: i.description,
    preprocessing:
      (if std.objectHas(i, 'master') then [] else [
         { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane'] },
       ])
      + [{ type: 'JAVASCRIPT', parameters: [std.rstripChars(i.script, '\n')] }],
    master_item: { key: std.get(i, 'master', 'tarvik.record[daily]') },
    tags: [{ tag: 'component', value: 'alerts' }],
  };
local computedItems = [computed(x.trigger) for x in all if std.objectHas(x.trigger.item, 'script')];

local body = template(name);
local triggers = [trigger(x.alert, x.trigger) for x in all if !std.get(x.trigger, 'prototype', false)];
local prototypes = [trigger(x.alert, x.trigger) for x in all if std.get(x.trigger, 'prototype', false)];

local export = {
  zabbix_export: {
    version: '6.0',
    groups: [{ uuid: 'a5d3929c00454ed38845fc3b8ebd20a8', name: 'Templates/Applications' }],
    templates: [{
      uuid: 'dcd72892a4ff47d695ccc056e031d115',
      template: name,
      name: name,
      description: body.description,
      groups: [{ name: 'Templates/Applications' }],
      items: body.items + computedItems,
      discovery_rules: [
        r + (if r.key == 'tarvik.services.discovery' then { trigger_prototypes: prototypes } else {})
        for r in body.discovery_rules
      ],
      tags: body.tags,
      macros: [
        {
          macro: macro(n),
          value: macroValue(n),
          description: catalogue.settings[n].help,
        }
        for n in catalogue.settingOrder
      ] + [{ macro: '{$%s}' % runbook.macro, value: runbook.value, description: 'Where the runbooks are: each trigger links to its section.' }],
      dashboards: body.dashboards,
      valuemaps: body.valuemaps,
    }],
    triggers: triggers,
    graphs: body.graphs,
  },
};

{
  name:: name,
  macros:: macros,
  template:: |||
    # The Zabbix 6.0 template of tarvik, "%s": import it (Configuration >
    # Templates > Import, or the API's configuration.import), then link it to
    # each mail host, named in Zabbix as tarvik-zabbix names it (Hostname= in
    # /etc/tarvik/zabbix_sender.conf). What each trigger means is
    # the table of docs/alerts.md, whose section each trigger links to; its
    # thresholds are the template's macros, which a host's own macros override.
    # Rendered from packaging/monitoring/catalogue by scripts/render-monitoring:
    # edit the catalogue, not this file.
  ||| % name + std.manifestYamlDoc(export, indent_array_in_object=false, quote_keys=false),
}

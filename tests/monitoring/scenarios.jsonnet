// The scenario table: each row a host's timeline (the probe's runs, their
// failures, files that go stale or cannot be read, a restart of the
// monitoring server, a settings edit) and the alerts that must be firing (or
// pending, waiting for their `for`) at each checkpoint. tests/monitoring/
// check-scenarios replays every row on each route's real server, with the
// same expectations everywhere; a row that a route cannot express says so in
// `cannot`, with the reason.
//
// Times are on the row's own axis, as durations from its zero ('-3h',
// '6d23h', '90m'). Events:
//   { at, hourly: FACTS | 'fail' | 'unreadable', every? }   a run of a mode:
//   { at, daily: FACTS | 'fail' | 'unreadable', every? }    its record's facts
//       (over the defaults below), a failed run, or a file the exporter cannot
//       parse; `every` repeats it until the mode's next event.
//   { at, restart: true }                the monitoring server restarts
//   { at, settings: { NAME: value } }    a settings edit (null: the setting is
//       removed; for `targets`, the PromQL that selects the targets)
// A checkpoint: { at, firing: [ALERT...], pending: [ALERT...] }, an ALERT
// being its name or { alert, and the labels that tell its instances apart:
// mode, zimbra_service, check, setting, problem }; an alert that names no
// host (the settings' own) has global: true. Every alert not listed must be
// quiet.
// A row may carry `awaits`: a change of the rules or the companion that it
// needs and that is not made yet (for every route, or { route: why }); the
// runner reports the row but does not fail on it, and says when it passes,
// so that the mark can go. A route that cannot express an alert (the
// catalogue's `cannot`) does not judge the rows that expect it.
//
// A live server judges a checkpoint for some minutes after it, with the
// host's files as they were at the checkpoint: keep a checkpoint at least
// 15 minutes away from where an age crosses a threshold.
//
// Each checkpoint is judged from the 70 minutes before it (the rules are to
// hold no memory of their own: what is older reaches them only as the values
// of the files, such as the time of the last success).
local runs = {
  hourly(at='-3h', every='1h', facts={}):: { at: at, hourly: facts, every: every },
  daily(at='-20h', every='1d', facts={}):: { at: at, daily: facts, every: every },
};
local healthy = [runs.hourly(at='-8d5m'), runs.daily(at='-8d3h')];
local alert(name, labels={}) = { alert: name } + labels;

{
  // The facts of a healthy host's records; a run's facts override them.
  // Dates are times on the row's axis (a daily run's `last_scan` defaults to
  // 3 hours before that run); `dates` is the unit the suite reports them in.
  defaults: {
    hourly: { services: { ldap: true, proxy: true, mta: true, store: true }, lockout: 2 },
    daily: {
      licence: { start: '-300d', end: '200d', expired: false, not_yet_valid: false,
                 within_grace: false, accounts: 500, users: 2000 },
      backup: { configured: true, last_scan: null,
                checks: { exists: true, readable: true, valid: true, lockok: true, writable: true } },
      dates: 'ms',
    },
  },

  rows: [
    {
      name: 'healthy',
      timeline: healthy,
      checkpoints: [{ at: '0', firing: [] }],
    },
    {
      name: 'hourly-run-failing',
      timeline: [runs.hourly(at='-8d5m'), runs.daily(), { at: '-30m', hourly: 'fail', every: '1h' }],
      checkpoints: [
        { at: '-27m', pending: [alert('TarvikProbeFailing', { mode: 'hourly' })] },
        { at: '0', firing: [alert('TarvikProbeFailing', { mode: 'hourly' })] },
      ],
    },
    {
      name: 'first-runs-failing',
      why: 'a host whose probe never succeeded: only the failures',
      timeline: [{ at: '-40m', hourly: 'fail', every: '1h' }, { at: '-30m', daily: 'fail', every: '1d' }],
      checkpoints: [{ at: '0', firing: [alert('TarvikProbeFailing', { mode: 'hourly' }),
                                        alert('TarvikProbeFailing', { mode: 'daily' })] }],
    },
    {
      name: 'host-added-in-its-first-hour',
      why: 'the first hourly run done, the daily timer not yet due: no file is missing',
      timeline: [{ at: '-40m', hourly: {}, every: '1h' }],
      checkpoints: [{ at: '-35m', firing: [] }, { at: '0', firing: [] }],
    },
    {
      name: 'hourly-file-stale',
      timeline: [{ at: '-2h10m', hourly: {} }, runs.daily()],
      checkpoints: [
        { at: '-25m', firing: [] },
        { at: '0', firing: [alert('TarvikProbeStale', { mode: 'hourly' })] },
      ],
    },
    {
      name: 'daily-file-stale',
      timeline: [runs.hourly(), { at: '-2d2h', daily: {} }],
      checkpoints: [{ at: '0', firing: [alert('TarvikProbeStale', { mode: 'daily' })] }],
    },
    {
      name: 'hourly-file-unreadable',
      timeline: [runs.hourly(at='-8d20m'), runs.daily(), { at: '-20m', hourly: 'unreadable', every: '1h' }],
      checkpoints: [
        { at: '-17m', pending: [alert('TarvikTextfileUnreadable', { mode: 'hourly' })] },
        { at: '0', firing: [alert('TarvikTextfileUnreadable', { mode: 'hourly' })] },
      ],
    },

    // --- The backup -----------------------------------------------------
    {
      name: 'backup-old-then-daily-failing',
      why: 'the last success keeps its facts for known_seconds, then only the failure is left',
      timeline: [
        runs.hourly(),
        { at: '-2h', daily: { backup+: { last_scan: '-32h' } } },
        { at: '1h', daily: 'fail', every: '1d' },
      ],
      checkpoints: [
        { at: '0', firing: ['TarvikBackupOld'] },
        { at: '1h10m', firing: ['TarvikBackupOld', alert('TarvikProbeFailing', { mode: 'daily' })] },
        { at: '2d20h', firing: ['TarvikBackupOld', alert('TarvikProbeFailing', { mode: 'daily' })] },
        { at: '3d1h', firing: [alert('TarvikProbeFailing', { mode: 'daily' })] },
      ],
    },
    {
      name: 'restart-while-daily-failing-and-backup-old',
      why: 'a restart longer than the lookback must not resolve the critical alert',
      timeline: [
        runs.hourly(),
        { at: '-25h', daily: { backup+: { last_scan: '-52h' } } },
        { at: '-1h', daily: 'fail', every: '1d' },
        { at: '1m', restart: true },
      ],
      checkpoints: [
        { at: '0', firing: ['TarvikBackupOld', alert('TarvikProbeFailing', { mode: 'daily' })] },
        { at: '8m', firing: ['TarvikBackupOld', alert('TarvikProbeFailing', { mode: 'daily' })] },
      ],
    },
    {
      name: 'backup-never-ran',
      timeline: [runs.hourly(), runs.daily(facts={ backup+: { last_scan: 0 } })],
      checkpoints: [{ at: '0', firing: ['TarvikBackupNeverRan'] }],
    },
    {
      name: 'no-backup-configured',
      timeline: [runs.hourly(), runs.daily(facts={ backup: { configured: false, last_scan: 0,
        checks: { exists: false, readable: false, valid: false, lockok: false, writable: false } } })],
      checkpoints: [{ at: '0', firing: [] }],
    },
    {
      name: 'backup-removed',
      why: 'configured with an old scan, then none configured: the alert ends, nothing else opens',
      timeline: [
        runs.hourly(),
        { at: '-25h', daily: { backup+: { last_scan: '-55h' } } },
        { at: '-1h', daily: { backup: { configured: false, last_scan: 0,
          checks: { exists: false, readable: false, valid: false, lockok: false, writable: false } } },
          every: '1d' },
      ],
      checkpoints: [{ at: '-2h', firing: ['TarvikBackupOld'] }, { at: '0', firing: [] }],
    },
    {
      name: 'backup-target-unusable',
      timeline: [runs.hourly(), runs.daily(facts={ backup+: { checks+: { lockok: false } } })],
      checkpoints: [{ at: '0', firing: [alert('TarvikBackupTargetUnusable', { check: 'lockok' })] }],
    },

    // --- The licence ----------------------------------------------------
    {
      name: 'licence-ended-flag-false',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { end: '-1d' } })],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceExpired'] }],
    },
    {
      name: 'licence-ending-hands-over-to-expired',
      timeline: [runs.hourly(), { at: '-1h', daily: { licence+: { end: '2h' } } }],
      checkpoints: [
        { at: '0', firing: ['TarvikLicenceEndingSoon'] },
        { at: '3h', firing: ['TarvikLicenceExpired'] },
      ],
    },
    {
      name: 'licence-within-grace',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { end: '-1d', expired: true, within_grace: true } })],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceWithinGrace'] }],
    },
    {
      name: 'licence-not-yet-valid',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { start: '5d' } })],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceNotYetValid'] }],
    },
    {
      name: 'licence-usage-high',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { accounts: 1960 } })],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceUsageHigh'] }],
    },
    {
      name: 'licence-unlimited',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { accounts: 1960, users: 'unlimited' } })],
      checkpoints: [{ at: '0', firing: [] }],
    },
    {
      name: 'dates-in-seconds',
      why: 'a licence ending in 10 days and a scan 2 hours old, reported in seconds',
      timeline: [runs.hourly(), { at: '-1h', daily: { dates: 's', licence+: { end: '10d' },
                                                      backup+: { last_scan: '-3h' } } }],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceEndingSoon'] }],
    },
    {
      name: 'dates-in-seconds-far',
      timeline: [runs.hourly(), { at: '-1h', daily: { dates: 's', licence+: { end: '100d' },
                                                      backup+: { last_scan: '-3h' } } }],
      checkpoints: [{ at: '0', firing: [] }],
    },
    {
      name: 'dates-in-milliseconds',
      cannot: { promtool: "its clock starts at the epoch, where a date in milliseconds lies below 1e11, the bound above which the rules read milliseconds" },
      timeline: [runs.hourly(), { at: '-1h', daily: { licence+: { end: '10d' },
                                                      backup+: { last_scan: '-3h' } } }],
      checkpoints: [{ at: '0', firing: ['TarvikLicenceEndingSoon'] }],
    },

    // --- The directory --------------------------------------------------
    {
      name: 'service-no-longer-enabled-held-7-days',
      timeline: [
        runs.daily(at='-8d3h'),
        runs.hourly(at='-8d5m'),
        { at: '10m', hourly: { services+: { mta: false } }, every: '1h' },
      ],
      checkpoints: [
        { at: '1h', firing: [alert('TarvikServiceNotEnabled', { zimbra_service: 'mta' })] },
        { at: '6d23h', firing: [alert('TarvikServiceNotEnabled', { zimbra_service: 'mta' })] },
        { at: '7d1h', firing: [] },
      ],
    },
    {
      name: 'lockouts-rising',
      timeline: [runs.daily(), runs.hourly(at='-3h', facts={ lockout: 4 }),
                 runs.hourly(at='-20m', facts={ lockout: 40 })],
      checkpoints: [{ at: '0', firing: ['TarvikLockoutRising'] }],
    },
    {
      name: 'lockouts-up-by-less-than-half',
      timeline: [runs.daily(), runs.hourly(at='-3h', facts={ lockout: 25 }),
                 runs.hourly(at='-20m', facts={ lockout: 37 })],
      checkpoints: [{ at: '0', firing: [] }],
    },

    // --- The settings ---------------------------------------------------
    {
      name: 'setting-edited-backup-max-age',
      timeline: healthy + [{ at: '-2h', daily: { backup+: { last_scan: '-22h' } } },
                           { at: '10m', settings: { backup_max_age_seconds: 43200 } }],
      checkpoints: [{ at: '0', firing: [] }, { at: '20m', firing: ['TarvikBackupOld'] }],
    },
    {
      name: 'setting-edited-licence-ending',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { end: '40d' } }),
                 { at: '10m', settings: { licence_ending_seconds: 5184000 } }],
      checkpoints: [{ at: '0', firing: [] }, { at: '20m', firing: ['TarvikLicenceEndingSoon'] }],
    },
    {
      name: 'setting-edited-licence-usage',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { accounts: 1800 } }),
                 { at: '10m', settings: { licence_usage_ratio: 0.85 } }],
      checkpoints: [{ at: '0', firing: [] }, { at: '20m', firing: ['TarvikLicenceUsageHigh'] }],
    },
    {
      name: 'setting-edited-hourly-stale',
      timeline: [{ at: '-1h30m', hourly: {} }, runs.daily(),
                 { at: '10m', settings: { hourly_stale_seconds: 3600 } }],
      checkpoints: [{ at: '0', firing: [] }, { at: '20m', firing: [alert('TarvikProbeStale', { mode: 'hourly' })] }],
    },
    {
      name: 'setting-edited-known',
      // The last success younger than the daily file's staleness (2 days),
      // older than the edited bound: only the edit tells the checkpoints apart.
      timeline: [runs.hourly(), { at: '-36h', daily: { licence+: { end: '-3d' } } },
                 { at: '-1d', daily: 'fail', every: '1d' }, { at: '10m', settings: { known_seconds: 86400 } }],
      checkpoints: [
        { at: '0', firing: ['TarvikLicenceExpired', alert('TarvikProbeFailing', { mode: 'daily' })] },
        { at: '20m', firing: [alert('TarvikProbeFailing', { mode: 'daily' })] },
      ],
    },
    {
      name: 'setting-edited-service-hold',
      timeline: [runs.daily(), runs.hourly(at='-8d5m'),
                 { at: '-2d', hourly: { services+: { proxy: false } }, every: '1h' },
                 { at: '10m', settings: { service_hold_seconds: 86400 } }],
      checkpoints: [
        { at: '0', firing: [alert('TarvikServiceNotEnabled', { zimbra_service: 'proxy' })] },
        { at: '20m', firing: [] },
      ],
    },
    {
      name: 'setting-edited-lockout-rise',
      timeline: [runs.daily(), runs.hourly(at='-3h', facts={ lockout: 4 }),
                 runs.hourly(at='-20m', facts={ lockout: 12 }),
                 { at: '1m', settings: { lockout_rise_accounts: 5 } }],
      checkpoints: [{ at: '0', firing: [] }, { at: '5m', firing: ['TarvikLockoutRising'] }],
    },
  ] + [
    // Every setting removed: its absence is reported by name, and the
    // alerts that do not read it go on (here, a licence ended).
    {
      name: 'setting-missing-' + name,
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { end: '-1d' } }),
                 { at: '-10m', settings: { [name]: null } }],
      checkpoints: [{ at: '0', firing: [alert('TarvikSettingsMissing', { setting: name, global: true })]
                                       + (if name == 'known_seconds' then [] else ['TarvikLicenceExpired']) }],
    }
    for name in ['hourly_stale_seconds', 'daily_stale_seconds', 'known_seconds', 'backup_max_age_seconds',
                 'licence_ending_seconds', 'licence_usage_ratio', 'service_hold_seconds',
                 'lockout_rise_accounts', 'lockout_rise_ratio']
  ] + [
    {
      name: 'setting-not-a-number',
      cannot: { victoria: 'victoria-metrics answers vector(NaN) with no sample, so vmalert records nothing: TarvikSettingsMissing names the setting instead' },
      timeline: [runs.hourly(), runs.daily(facts={ backup+: { last_scan: '-32h' } }),
                 { at: '-10m', settings: { backup_max_age_seconds: 'NaN' } }],
      checkpoints: [{ at: '0', firing: [alert('TarvikSettingsInvalid', {
        setting: 'backup_max_age_seconds', problem: 'not a number', global: true,
      })] }],
    },
    {
      name: 'targets-select-nothing',
      why: 'an empty targets selector must not silence every alert unnoticed',
      timeline: [runs.hourly(), runs.daily(facts={ licence+: { end: '-1d' } }),
                 { at: '-10m', settings: { targets: 'group by (job, instance) (up{job="no-such-job"})' } }],
      checkpoints: [{ at: '0', firing: [alert('TarvikSettingsMissing', { setting: 'targets', global: true })] }],
    },
  ],
}

// Helpers the catalogue and its renderers share: how a setting's value reads
// in a sentence, and the wrapping of long texts in the files rendered.
{
  // The units a setting's value is shown in: its value in the setting's own
  // unit divided by `per`, followed by the word (plural unless it is 1).
  shown:: {
    hours: { per: 3600, one: 'hour', many: 'hours' },
    days: { per: 86400, one: 'day', many: 'days' },
    percent: { per: 0.01, one: '%', many: '%' },
    accounts: { per: 1, one: 'account', many: 'accounts' },
  },

  // A number as a sentence shows it: no trailing ".0", no exponent.
  number(x):: '%.15g' % x,

  // A setting's default, e.g. "26 hours", "95 %".
  default(setting)::
    local u = self.shown[setting.shown];
    local n = setting.default / u.per;
    local word = if n == 1 then u.one else u.many;
    '%.6g %s' % [n, word],

  // Words of s joined into lines of at most `width` characters.
  wrap(s, width)::
    local words = std.filter(function(w) w != '', std.split(s, ' '));
    local step(acc, w) =
      if acc.line == '' then acc { line: w }
      else if std.length(acc.line) + 1 + std.length(w) > width then
        acc { lines+: [acc.line], line: w }
      else acc { line: acc.line + ' ' + w };
    local end = std.foldl(step, words, { lines: [], line: '' });
    end.lines + (if end.line == '' then [] else [end.line]),

  // Each line of s, indented by `pad`.
  indent(s, pad)::
    std.join('\n', [if l == '' then '' else pad + l for l in std.split(s, '\n')]),
}

// A settings file with the edits of a scenario applied: each edited setting's
// rule gets the new value (vector(VALUE); for `targets`, the PromQL given),
// a setting edited to null is removed. Prints the file as JSON, which the
// servers read as YAML.
//
//   jsonnet --tla-str yaml="$(cat tarvik.settings.yml)" --tla-code edits='{...}' scenario-settings.jsonnet
function(yaml, edits)
  local settings = std.parseYaml(yaml);
  local name(rule) = std.strReplace(rule.record, 'tarvik:setting:', '');
  local edit(rule) =
    if !std.objectHas(rule, 'record') || !std.objectHas(edits, name(rule)) then [rule]
    else
      local v = edits[name(rule)];
      if v == null then []
      else if std.isString(v) && v != 'NaN' then [rule { expr: v }]
      else [rule { expr: 'vector(%s)' % v }];
  settings { groups: [g { rules: std.flattenArrays([edit(r) for r in g.rules]) } for g in settings.groups] }

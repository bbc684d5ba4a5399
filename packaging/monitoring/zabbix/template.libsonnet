// The Zabbix template's parts that describe the records rather than the
// alerts: the trapper items tarvik-zabbix sends, the items each field of a
// record becomes, the discovery of services and modules, the value maps,
// the graphs and the dashboard. zabbix.libsonnet adds what the alert
// catalogue defines (the triggers, the items they read, the macros) and
// renders tarvik.yaml. `name` is the template's name, which the graphs and
// the dashboard refer to.
function(name)
  {
    description: 'Zimbra host metrics from tarvik, pushed by tarvik-zabbix with zabbix_sender.',
    tags: [
      { tag: 'class', value: 'application' },
      { tag: 'target', value: 'zimbra' },
    ],
    items: [
      {
        uuid: 'fa935ea4b9914540bd6018fa15aa2a07',
        name: 'tarvik hourly record',
        type: 'TRAP',
        key: 'tarvik.record[hourly]',
        delay: '0',
        history: '7d',
        trends: '0',
        value_type: 'TEXT',
        description: 'The record of the last successful tarvik -hourly run, as the probe printed it; tarvik-zabbix hourly sends it.',
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '54cf0b82139e46caa63c7f32481f89d7',
        name: 'tarvik hourly run',
        type: 'TRAP',
        key: 'tarvik.run[hourly]',
        delay: '0',
        history: '7d',
        trends: '0',
        value_type: 'TEXT',
        description: 'How the last tarvik -hourly run ended, one JSON object per run: success (0 or 1), seconds, message.',
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'cea91601f23c4b639903644da99c49fd',
        name: 'tarvik hourly run: result',
        type: 'DEPENDENT',
        key: 'tarvik.run.success[hourly]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik run result' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.success'] },
        ],
        master_item: { key: 'tarvik.run[hourly]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '3760068f42b24f5498c2d04001c40191',
        name: 'tarvik hourly run: duration',
        type: 'DEPENDENT',
        key: 'tarvik.run.seconds[hourly]',
        delay: '0',
        value_type: 'FLOAT',
        units: 's',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.seconds'] },
        ],
        master_item: { key: 'tarvik.run[hourly]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '31f34316d4f74580833b69af5080fc49',
        name: 'tarvik hourly run: message',
        type: 'DEPENDENT',
        key: 'tarvik.run.message[hourly]',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.message'] },
        ],
        master_item: { key: 'tarvik.run[hourly]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'c5f5cc4f57dd4986804d859176d4841c',
        name: 'tarvik hourly record: time received',
        type: 'DEPENDENT',
        key: 'tarvik.record.time[hourly]',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        description: 'When the record arrived: tarvik-zabbix sends it as soon as the probe has printed it.',
        preprocessing: [
          { type: 'JAVASCRIPT', parameters: ['return Math.floor(Date.now() / 1000);'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '97837d8f47bb47398738ba87f1b743ae',
        name: 'tarvik daily record',
        type: 'TRAP',
        key: 'tarvik.record[daily]',
        delay: '0',
        history: '7d',
        trends: '0',
        value_type: 'TEXT',
        description: 'The record of the last successful tarvik -daily run, as the probe printed it; tarvik-zabbix daily sends it.',
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'bdba77a8ae074b369307553ba18187c3',
        name: 'tarvik daily run',
        type: 'TRAP',
        key: 'tarvik.run[daily]',
        delay: '0',
        history: '7d',
        trends: '0',
        value_type: 'TEXT',
        description: 'How the last tarvik -daily run ended, one JSON object per run: success (0 or 1), seconds, message.',
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '51bb82a0dd60405aaadcbe0a896c2489',
        name: 'tarvik daily run: result',
        type: 'DEPENDENT',
        key: 'tarvik.run.success[daily]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik run result' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.success'] },
        ],
        master_item: { key: 'tarvik.run[daily]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '21f449eb66db44b6a756b20b8c84a6c6',
        name: 'tarvik daily run: duration',
        type: 'DEPENDENT',
        key: 'tarvik.run.seconds[daily]',
        delay: '0',
        value_type: 'FLOAT',
        units: 's',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.seconds'] },
        ],
        master_item: { key: 'tarvik.run[daily]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'b33db2e3a86d4896a4bc1d1e6a3e2bad',
        name: 'tarvik daily run: message',
        type: 'DEPENDENT',
        key: 'tarvik.run.message[daily]',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.message'] },
        ],
        master_item: { key: 'tarvik.run[daily]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'e2c287edea994749b6db5d2c8a547845',
        name: 'tarvik daily record: time received',
        type: 'DEPENDENT',
        key: 'tarvik.record.time[daily]',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        description: 'When the record arrived: tarvik-zabbix sends it as soon as the probe has printed it.',
        preprocessing: [
          { type: 'JAVASCRIPT', parameters: ['return Math.floor(Date.now() / 1000);'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: '008d695624c54e268153d1f2aca1472f',
        name: 'Classes of service',
        type: 'DEPENDENT',
        key: 'tarvik.cos',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_ldap.number_cos'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: '6abda366709d4337bd0931f9e48d79e0',
        name: 'Local domains',
        type: 'DEPENDENT',
        key: 'tarvik.domains[local]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_ldap.number_domain'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: '9526640bd47444a7be20aa36158307cc',
        name: 'Alias domains',
        type: 'DEPENDENT',
        key: 'tarvik.domains[alias]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_ldap.number_alias_domain'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: '87bc9c4bc5444e79a4bb5e3bfbe8cf8d',
        name: 'Distribution lists',
        type: 'DEPENDENT',
        key: 'tarvik.lists',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.number_dl'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: '13a579003d8645648f19ec50af825656',
        name: 'Accounts homed on this host',
        type: 'DEPENDENT',
        key: 'tarvik.accounts.homed',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.number_account'] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: '33fbdd74d6dd4c539ab43ea1342d80a2',
        name: 'Administrator accounts',
        type: 'DEPENDENT',
        key: 'tarvik.accounts.admin',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_admin_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: '00d7a13a16a246c489632509d42deb3e',
        name: 'Equipment resources',
        type: 'DEPENDENT',
        key: 'tarvik.resources[equipment]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_resource_equipment'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: 'b084504ea30e4d55b864d20a5027ae8f',
        name: 'Location resources',
        type: 'DEPENDENT',
        key: 'tarvik.resources[location]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_resource_location'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'directory' },
        ],
      },
      {
        uuid: 'bb20eb0e85614d60b2cb25cb744b009f',
        name: 'Accounts in status active',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[active]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_active_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: 'e9925cdc9c1c483ca08ba0b7a3337036',
        name: 'Accounts in status maintenance',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[maintenance]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_maintenance_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: 'bb3034a0cb274ae3a3f60d98c028db4e',
        name: 'Accounts in status locked',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[locked]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_locked_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: 'bc209381315f48448f14e5654e8c9233',
        name: 'Accounts in status closed',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[closed]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_closed_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: '9d0a033d891f424f98fbfc646ad825fb',
        name: 'Accounts in status lockout',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[lockout]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_lockout_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: '196663a6148b44eaba570122555ab472',
        name: 'Accounts in status pending',
        type: 'DEPENDENT',
        key: 'tarvik.accounts[pending]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_store.number_pending_account'],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'accounts' },
        ],
      },
      {
        uuid: '7cff121c856c4ca985205a61cda03564',
        name: 'Mail server release: system',
        type: 'DEPENDENT',
        key: 'tarvik.release.system',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.system'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: '03e324afa8da455398e567b685fa5bec',
        name: 'Mail server release: version',
        type: 'DEPENDENT',
        key: 'tarvik.release.version',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.version'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: '7cec1775f7404deda1d5c1045a92dc1d',
        name: 'Mail server release: edition',
        type: 'DEPENDENT',
        key: 'tarvik.release.edition',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.edition'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: 'f30f7d43603642e4af42676617d27281',
        name: 'Mail server release: patch',
        type: 'DEPENDENT',
        key: 'tarvik.release.patch',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_store.patch'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: '13a71e49686e4dbdaec273e77bb499d2',
        name: 'Suite version',
        type: 'DEPENDENT',
        key: 'tarvik.suite.morvane_version',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.morvane_version'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: 'f970716f35e84c2dabee1260301d7bcd',
        name: 'Suite commit',
        type: 'DEPENDENT',
        key: 'tarvik.suite.morvane_commit',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.morvane_commit'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: 'b54a9f97a128427cb8321e4138a0c33d',
        name: 'Suite qvel version',
        type: 'DEPENDENT',
        key: 'tarvik.suite.qvel_version',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.qvel_version'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: '64c783e1a492476a981bd4ac49244fcb',
        name: 'Suite qvel commit',
        type: 'DEPENDENT',
        key: 'tarvik.suite.qvel_commit',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.qvel_commit'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'release' },
        ],
      },
      {
        uuid: '5c1694325e64496e8263123298f6700a',
        name: 'Licence: start',
        type: 'DEPENDENT',
        key: 'tarvik.licence.start',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.dateStart'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives its dates as bare numbers: milliseconds since the epoch in
                // every answer seen so far. 1e11 or more is taken as milliseconds (1e11 seconds
                // lies past the year 5000), less as seconds; 0 means no date.
                var v = Number(value);
                return v >= 1e11 ? Math.floor(v / 1000) : v;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'd795b557714f4a269b79b0e53b023564',
        name: 'Licence: end',
        type: 'DEPENDENT',
        key: 'tarvik.licence.end',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        description: '0 when the licence has no end date.',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.dateEnd'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives its dates as bare numbers: milliseconds since the epoch in
                // every answer seen so far. 1e11 or more is taken as milliseconds (1e11 seconds
                // lies past the year 5000), less as seconds; 0 means no date.
                var v = Number(value);
                return v >= 1e11 ? Math.floor(v / 1000) : v;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '473dd018b652499c84cd2a11aecbe31e',
        name: 'Licence: expired',
        type: 'DEPENDENT',
        key: 'tarvik.licence.expired',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.expired'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'dfb68c6fb4a24746afc6f77ce9e1a329',
        name: 'Licence: not yet valid',
        type: 'DEPENDENT',
        key: 'tarvik.licence.notYetValid',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.notYetValid'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'c408573dfec04f138778ca0d1921b37d',
        name: 'Licence: within grace',
        type: 'DEPENDENT',
        key: 'tarvik.licence.isWithinGraceInterval',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.isWithinGraceInterval'],
          },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'dcea6567ca05449f8a791a9b193805b7',
        name: 'Licence: team chat basic active',
        type: 'DEPENDENT',
        key: 'tarvik.licence.teamchatBasicActive',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.teamchatBasicActive'],
          },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '3a96dfd2487440da9eefe6f5c35c1823',
        name: 'Licence: can remove the chat brand',
        type: 'DEPENDENT',
        key: 'tarvik.licence.canRemoveChatBrand',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.canRemoveChatBrand'],
          },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '59500896d31a41acaaa4854ae484891f',
        name: 'Licence: type',
        type: 'DEPENDENT',
        key: 'tarvik.licence.type',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.type'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'e6556ba1f9634a8185a967d1856ba6a3',
        name: 'Licence: customer',
        type: 'DEPENDENT',
        key: 'tarvik.licence.customer',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.customer'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'dd13b626220246a7955024948ad0a687',
        name: 'Licence: reseller',
        type: 'DEPENDENT',
        key: 'tarvik.licence.reseller',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.reseller'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '92593301417f4992816513546fb0b85a',
        name: 'Licence: company',
        type: 'DEPENDENT',
        key: 'tarvik.licence.company',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.company'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'b480a77331184c999043716d40393df3',
        name: 'Licence: order',
        type: 'DEPENDENT',
        key: 'tarvik.licence.order_id',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.order_id'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '3afbcdf0281445e381fa0ecd5f2e35df',
        name: 'Licence: server ID',
        type: 'DEPENDENT',
        key: 'tarvik.licence.serverID',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.serverID'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'da9dd2440fea4c8c83ea87db6e4fea11',
        name: 'Licence: accounts',
        type: 'DEPENDENT',
        key: 'tarvik.licence.accountCount',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.accountCount'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '94b1f7af01334216a5a3bd27593bd42e',
        name: 'Licence: team chat active accounts',
        type: 'DEPENDENT',
        key: 'tarvik.licence.teamchatActiveCount',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.teamchatActiveCount'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'c3556743b8bb4de3b06b161826d9595f',
        name: 'Licence: licensed users',
        type: 'DEPENDENT',
        key: 'tarvik.licence.licensedUsers',
        delay: '0',
        value_type: 'UNSIGNED',
        description: '0 when the licence names no number of users.',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.licensedUsers'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives the number as text; 0 when it names none.
                return /^[0-9]+$/.test(value) ? value : 0;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: '67799436d1af46feb667c0955dae6631',
        name: 'Licence: usage',
        type: 'DEPENDENT',
        key: 'tarvik.licence.usage',
        delay: '0',
        value_type: 'FLOAT',
        units: '%',
        description: 'Accounts as a share of the licensed users; 0 when the licence names no number.',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                var r = JSON.parse(value);
                var users = /^[0-9]+$/.test(r.licensedUsers) ? Number(r.licensedUsers) : 0;
                return users > 0 ? 100 * r.accountCount / users : 0;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'licence' },
        ],
      },
      {
        uuid: 'b18a368838864c67a0a8c23a7b21cabe',
        name: 'Backup: configured',
        type: 'DEPENDENT',
        key: 'tarvik.backup.configured',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup configured' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // A backup is configured when the suite names its data path.
                return JSON.parse(value).dataPath === '' ? 0 : 1;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '71604a257d2443e88ccddd929391d079',
        name: 'Backup target check: exists',
        type: 'DEPENDENT',
        key: 'tarvik.backup.check[exists]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup check' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.exists'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '668ca3a75ffa4431ac7942324c1ac686',
        name: 'Backup target check: readable',
        type: 'DEPENDENT',
        key: 'tarvik.backup.check[readable]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup check' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.readable'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'fa2583aedd124d75bd28cfe121f80edd',
        name: 'Backup target check: valid',
        type: 'DEPENDENT',
        key: 'tarvik.backup.check[valid]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup check' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.valid'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'd77fffe80a4a41d9999cd0c3f3428026',
        name: 'Backup target check: lockok',
        type: 'DEPENDENT',
        key: 'tarvik.backup.check[lockok]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup check' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.lockok'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '682bb83ef6c84a8987a3afabef34f041',
        name: 'Backup target check: writable',
        type: 'DEPENDENT',
        key: 'tarvik.backup.check[writable]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik backup check' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.writable'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'df643c4bb975421bb61e907dba07cad8',
        name: 'Backup: empty',
        type: 'DEPENDENT',
        key: 'tarvik.backup.empty',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.empty'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'd7d4c82045ad42908975c45d52a9dcf3',
        name: 'Backup: case sensitive',
        type: 'DEPENDENT',
        key: 'tarvik.backup.caseSensitive',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.caseSensitive'] },
          { type: 'BOOL_TO_DECIMAL', parameters: [''] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '1e7ca9ff64a643ef990ebfdf6488dd0d',
        name: 'Backup: available space for blobs (raw)',
        type: 'DEPENDENT',
        key: 'tarvik.backup.space[blobs]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.availableSpaceForBlobs'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '8544962828864c01806111ec9be04bfb',
        name: 'Backup: available space for metadata (raw)',
        type: 'DEPENDENT',
        key: 'tarvik.backup.space[metadata]',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.availableSpaceForMetadata'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '828a44ede3614deb80156d76994d8411',
        name: 'Backup: data path',
        type: 'DEPENDENT',
        key: 'tarvik.backup.dataPath',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane.dataPath'] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '99c20be5bf7043f997fee8f3e79f56d9',
        name: 'Backup scan: firstMoRvaneBuild',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.firstMoRvaneBuild',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.firstMoRvaneBuild'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '3f1c1c37afb74cb992b9d8c4471aa6c0',
        name: 'Backup scan: firstMoRvaneVersion',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.firstMoRvaneVersion',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.firstMoRvaneVersion'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '5b53834867cf4cb5a586df8c91d70b65',
        name: 'Backup scan: firstZimbraVersion',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.firstZimbraVersion',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.firstZimbraVersion'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '859738de000a43fcb5181d4e2e1256a8',
        name: 'Backup scan: lastMoRvaneBuild',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.lastMoRvaneBuild',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.lastMoRvaneBuild'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'd7d9fe24c5c842f8a4318bae9d042d5a',
        name: 'Backup scan: lastMoRvaneVersion',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.lastMoRvaneVersion',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.lastMoRvaneVersion'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '12bf32fe45b54a56820d6fc94bc1a619',
        name: 'Backup scan: lastZimbraVersion',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.lastZimbraVersion',
        delay: '0',
        trends: '0',
        value_type: 'TEXT',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.lastZimbraVersion'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '13eb36794ee543ca8c40939065938661',
        name: 'Backup scan: firstScan',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.firstScan',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.firstScan'],
          },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives its dates as bare numbers: milliseconds since the epoch in
                // every answer seen so far. 1e11 or more is taken as milliseconds (1e11 seconds
                // lies past the year 5000), less as seconds; 0 means no date.
                var v = Number(value);
                return v >= 1e11 ? Math.floor(v / 1000) : v;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'cfc5efa9e8224d69a7d2907d9377f5ef',
        name: 'Backup scan: lastScan',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.lastScan',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.lastScan'],
          },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives its dates as bare numbers: milliseconds since the epoch in
                // every answer seen so far. 1e11 or more is taken as milliseconds (1e11 seconds
                // lies past the year 5000), less as seconds; 0 means no date.
                var v = Number(value);
                return v >= 1e11 ? Math.floor(v / 1000) : v;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '01cff1fef2874f26a6db9ac6adccba16',
        name: 'Backup scan: lastDeepScan',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.lastDeepScan',
        delay: '0',
        value_type: 'UNSIGNED',
        units: 'unixtime',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.lastDeepScan'],
          },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The suite gives its dates as bare numbers: milliseconds since the epoch in
                // every answer seen so far. 1e11 or more is taken as milliseconds (1e11 seconds
                // lies past the year 5000), less as seconds; 0 means no date.
                var v = Number(value);
                return v >= 1e11 ? Math.floor(v / 1000) : v;
              |||,
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'e4f2b4d7094646829cfeb0712d699ffe',
        name: 'Backup: age of the last scan',
        type: 'DEPENDENT',
        key: 'tarvik.backup.age',
        delay: '0',
        value_type: 'FLOAT',
        units: 's',
        preprocessing: [
          { type: 'JSONPATH', parameters: ['$.flux_zimbra.flux_zimbra_morvane'] },
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // Seconds from the last scan to when the report arrived; no value before the first scan.
                var s = Number(JSON.parse(value).backupStat.scan.lastScan);
                if (s <= 0) return '';
                return Math.floor(Date.now() / 1000) - (s >= 1e11 ? Math.floor(s / 1000) : s);
              |||,
            ],
          },
          {
            type: 'MATCHES_REGEX',
            parameters: ['^-?[0-9]'],
            error_handler: 'DISCARD_VALUE',
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'eebd2fbf7b6e4d20833e91c865183a77',
        name: 'Backup scan: numNewAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numNewAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numNewAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '73665027bdd449efa3cfda1a76793f2c',
        name: 'Backup scan: numBackupedItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numBackupedItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numBackupedItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '4b933017595649ca85a0fcee426dde5f',
        name: 'Backup scan: numSkippedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numSkippedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numSkippedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '17f017929ae9483d901d9662272a05ed',
        name: 'Backup scan: numCheckedItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numCheckedItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numCheckedItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'c9e547dcbb6a4ebfb9e1a24ee7093637',
        name: 'Backup scan: numActiveBackupedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numActiveBackupedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numActiveBackupedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '2fd3bb31405e496599022c3f79e51c49',
        name: 'Backup scan: numContentFiles',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numContentFiles',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numContentFiles'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '5b9468de268a4ff49c4fd8900b9db9c9',
        name: 'Backup scan: numUpAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numUpAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numUpAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'c1fc69ea29de484b87e03b73a0155a8d',
        name: 'Backup scan: numNewItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numNewItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numNewItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '842f8238dd11448493ef0e78c00cfe72',
        name: 'Backup scan: numDeletedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numDeletedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numDeletedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'ee348b9b638d4449998d2f1d2fdef1bf',
        name: 'Backup scan: numCheckedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numCheckedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numCheckedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'bca418f6b75a4ed5a850891eaa278e92',
        name: 'Backup scan: itemsPerSecond',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.itemsPerSecond',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.itemsPerSecond'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'f384b052273f42488aca3ae33565daa9',
        name: 'Backup scan: numDeletedItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numDeletedItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numDeletedItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'e9436d350a9b4ebc83fd1c48cb8d2291',
        name: 'Backup scan: numUpItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.scan.numUpItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.scan.numUpItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '5cdab72600184a8c8bf4aae4f69637c0',
        name: 'Backup purge: numTotalAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numTotalAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numTotalAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'e10cca3903444b688976b365ad9bf372',
        name: 'Backup purge: numPurgedItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numPurgedItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numPurgedItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '214e6d85bdd647efac36eb888210833a',
        name: 'Backup purge: numPurgedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numPurgedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numPurgedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '504cd8136eb348c5b72c283ce4513b07',
        name: 'Backup purge: numCheckedItems',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numCheckedItems',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numCheckedItems'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '1aa8c430709549c5a970082269045a46',
        name: 'Backup purge: numPurgedServerConf',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numPurgedServerConf',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numPurgedServerConf'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'acc3f49452cc447284c5cf3faf33c6fc',
        name: 'Backup purge: numCheckedAccounts',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numCheckedAccounts',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numCheckedAccounts'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '67cad48102fd4ce4b797bad32edaddc2',
        name: 'Backup purge: itemsPerSecond',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.itemsPerSecond',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.itemsPerSecond'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: 'b66eaa177fca44cea1e345d7c1903aa8',
        name: 'Backup purge: numPurgedDigests',
        type: 'DEPENDENT',
        key: 'tarvik.backup.purge.numPurgedDigests',
        delay: '0',
        value_type: 'UNSIGNED',
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra.flux_zimbra_morvane.backupStat.purge.numPurgedDigests'],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'backup' },
        ],
      },
      {
        uuid: '4fc5b98aa6964f29a34c92bb69982c9a',
        name: 'tarvik hourly record: readable',
        type: 'DEPENDENT',
        key: 'tarvik.record.valid[hourly]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra'],
            error_handler: 'CUSTOM_VALUE',
            error_handler_params: '',
          },
          { type: 'JAVASCRIPT', parameters: ["return value === '' ? 0 : 1;"] },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
      {
        uuid: 'f7395f4351a54c66afe8d9e2a81e86bd',
        name: 'tarvik daily record: readable',
        type: 'DEPENDENT',
        key: 'tarvik.record.valid[daily]',
        delay: '0',
        value_type: 'UNSIGNED',
        valuemap: { name: 'tarvik yes or no' },
        preprocessing: [
          {
            type: 'JSONPATH',
            parameters: ['$.flux_zimbra'],
            error_handler: 'CUSTOM_VALUE',
            error_handler_params: '',
          },
          { type: 'JAVASCRIPT', parameters: ["return value === '' ? 0 : 1;"] },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        tags: [
          { tag: 'component', value: 'probe' },
        ],
      },
    ],
    discovery_rules: [
      {
        uuid: 'f85a4d79229b4a02ad86a8f0718e7a70',
        name: 'Services',
        type: 'DEPENDENT',
        key: 'tarvik.services.discovery',
        delay: '0',
        lifetime: '30d',
        description: 'The LDAP, proxy, MTA and mailbox (store) services of the hourly record.',
        item_prototypes: [
          {
            uuid: '09483267be5a426bade435ffc0ff15b4',
            name: 'Service {#SERVICE}: enabled in the directory',
            type: 'DEPENDENT',
            key: 'tarvik.service.enabled[{#SERVICE}]',
            delay: '0',
            valuemap: { name: 'tarvik service in the directory' },
            preprocessing: [
              { type: 'JSONPATH', parameters: ['$.flux_zimbra.{#BLOCK}.number_{#SERVICE}_server'] },
              { type: 'JAVASCRIPT', parameters: ['return Number(value) > 0 ? 1 : 0;'] },
            ],
            master_item: { key: 'tarvik.record[hourly]' },
            tags: [
              { tag: 'component', value: 'services' },
              { tag: 'service', value: '{#SERVICE}' },
            ],
          },
          {
            uuid: '2a19d734ee3e450ca57b96f1c7456297',
            name: 'Service {#SERVICE}: server name',
            type: 'DEPENDENT',
            key: 'tarvik.service.name[{#SERVICE}]',
            delay: '0',
            trends: '0',
            value_type: 'TEXT',
            preprocessing: [
              { type: 'JSONPATH', parameters: ['$.flux_zimbra.{#BLOCK}.name_{#SERVICE}_server'] },
            ],
            master_item: { key: 'tarvik.record[hourly]' },
            tags: [
              { tag: 'component', value: 'services' },
              { tag: 'service', value: '{#SERVICE}' },
            ],
          },
        ],
        master_item: { key: 'tarvik.record[hourly]' },
        preprocessing: [
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                // The four services of the hourly record, each with the block and field
                // that counts this host's server entries enabling it.
                var z = JSON.parse(value).flux_zimbra;
                var s = [['ldap', 'flux_zimbra_ldap'], ['proxy', 'flux_zimbra_proxy'], ['mta', 'flux_zimbra_mta'], ['store', 'flux_zimbra_store']];
                var out = [];
                for (var i = 0; i < s.length; i++) {
                  if (z[s[i][1]] !== undefined) out.push({service: s[i][0], block: s[i][1]});
                }
                return JSON.stringify(out);
              |||,
            ],
          },
        ],
        lld_macro_paths: [
          { lld_macro: '{#SERVICE}', path: '$.service' },
          { lld_macro: '{#BLOCK}', path: '$.block' },
        ],
      },
      {
        uuid: 'ddff459a738c458fa0b6675d3a1c1ee6',
        name: 'Suite modules',
        type: 'DEPENDENT',
        key: 'tarvik.modules.discovery',
        delay: '0',
        lifetime: '30d',
        description: "The modules of the suite's licence in the daily record.",
        item_prototypes: [
          {
            uuid: '77f34696a4ef4556bf120c9089b1275b',
            name: 'Module {#MODULE}: licensed',
            type: 'DEPENDENT',
            key: 'tarvik.module.licensed[{#MODULE}]',
            delay: '0',
            valuemap: { name: 'tarvik yes or no' },
            preprocessing: [
              {
                type: 'JSONPATH',
                parameters: ['$.flux_zimbra.flux_zimbra_morvane.modules.{#MODULE}.licensed'],
              },
              { type: 'BOOL_TO_DECIMAL', parameters: [''] },
            ],
            master_item: { key: 'tarvik.record[daily]' },
            tags: [
              { tag: 'component', value: 'licence' },
              { tag: 'module', value: '{#MODULE}' },
            ],
          },
          {
            uuid: '97e54a5f0e9f4f6dbd97b3e11ec4f178',
            name: 'Module {#MODULE}: quantity',
            type: 'DEPENDENT',
            key: 'tarvik.module.quantity[{#MODULE}]',
            delay: '0',
            description: 'The suite gives the quantity as text: a value that is not a whole number is left out.',
            preprocessing: [
              {
                type: 'JSONPATH',
                parameters: ['$.flux_zimbra.flux_zimbra_morvane.modules.{#MODULE}.quantity'],
              },
              {
                type: 'MATCHES_REGEX',
                parameters: ['^[0-9]+$'],
                error_handler: 'DISCARD_VALUE',
              },
            ],
            master_item: { key: 'tarvik.record[daily]' },
            tags: [
              { tag: 'component', value: 'licence' },
              { tag: 'module', value: '{#MODULE}' },
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        preprocessing: [
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                var m = JSON.parse(value).flux_zimbra.flux_zimbra_morvane.modules;
                var out = [];
                for (var k in m) out.push({module: k, ne: m[k].enabledOnNE !== undefined ? 1 : 0});
                return JSON.stringify(out);
              |||,
            ],
          },
        ],
        lld_macro_paths: [
          { lld_macro: '{#MODULE}', path: '$.module' },
        ],
      },
      {
        uuid: 'ace6f42c40dd414ca706782a11938913',
        name: 'Suite modules with a setting for NE',
        type: 'DEPENDENT',
        key: 'tarvik.modules.ne.discovery',
        delay: '0',
        lifetime: '30d',
        item_prototypes: [
          {
            uuid: 'b4f1b0610c6b47ec93f106a2ede473df',
            name: 'Module {#MODULE}: enabled on NE',
            type: 'DEPENDENT',
            key: 'tarvik.module.enabledOnNE[{#MODULE}]',
            delay: '0',
            valuemap: { name: 'tarvik yes or no' },
            preprocessing: [
              {
                type: 'JSONPATH',
                parameters: ['$.flux_zimbra.flux_zimbra_morvane.modules.{#MODULE}.enabledOnNE'],
              },
              { type: 'BOOL_TO_DECIMAL', parameters: [''] },
            ],
            master_item: { key: 'tarvik.record[daily]' },
            tags: [
              { tag: 'component', value: 'licence' },
              { tag: 'module', value: '{#MODULE}' },
            ],
          },
        ],
        master_item: { key: 'tarvik.record[daily]' },
        preprocessing: [
          {
            type: 'JAVASCRIPT',
            parameters: [
              |||
                var m = JSON.parse(value).flux_zimbra.flux_zimbra_morvane.modules;
                var out = [];
                for (var k in m) out.push({module: k, ne: m[k].enabledOnNE !== undefined ? 1 : 0});
                return JSON.stringify(out);
              |||,
            ],
          },
        ],
        filter: {
          conditions: [
            { macro: '{#NE}', value: '^1$', formulaid: 'A' },
          ],
        },
        lld_macro_paths: [
          { lld_macro: '{#MODULE}', path: '$.module' },
          { lld_macro: '{#NE}', path: '$.ne' },
        ],
      },
    ],
    dashboards: [
      {
        uuid: 'c8616e1c24bb41179c392a29a0053e39',
        name: 'Zimbra host',
        pages: [
          {
            widgets: [
              {
                type: 'ITEM',
                name: 'Hourly run',
                x: '0',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.run.success[hourly]' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Daily run',
                x: '4',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.run.success[daily]' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Accounts',
                x: '8',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.accounts.homed' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'In lockout',
                x: '12',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.accounts[lockout]' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Release',
                x: '16',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.release.version' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Patch',
                x: '20',
                y: '0',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.release.patch' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Backup',
                x: '0',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.backup.configured' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Backup age',
                x: '4',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.backup.age' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Last backup scan',
                x: '8',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.backup.scan.lastScan' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Licence ends',
                x: '12',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.licence.end' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Licence usage',
                x: '16',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.licence.usage' },
                  },
                ],
              },
              {
                type: 'ITEM',
                name: 'Suite version',
                x: '20',
                y: '3',
                width: '4',
                height: '3',
                fields: [
                  {
                    type: 'ITEM',
                    name: 'itemid',
                    value: { host: name, key: 'tarvik.suite.morvane_version' },
                  },
                ],
              },
              {
                type: 'GRAPH_CLASSIC',
                name: 'Accounts by status',
                x: '0',
                y: '6',
                width: '12',
                height: '5',
                fields: [
                  { type: 'INTEGER', name: 'source_type', value: '0' },
                  {
                    type: 'GRAPH',
                    name: 'graphid',
                    value: { host: name, name: 'tarvik: accounts by status' },
                  },
                ],
              },
              {
                type: 'GRAPH_CLASSIC',
                name: 'Directory',
                x: '12',
                y: '6',
                width: '12',
                height: '5',
                fields: [
                  { type: 'INTEGER', name: 'source_type', value: '0' },
                  {
                    type: 'GRAPH',
                    name: 'graphid',
                    value: { host: name, name: 'tarvik: directory' },
                  },
                ],
              },
              {
                type: 'GRAPH_CLASSIC',
                name: 'Run duration',
                x: '0',
                y: '11',
                width: '12',
                height: '5',
                fields: [
                  { type: 'INTEGER', name: 'source_type', value: '0' },
                  {
                    type: 'GRAPH',
                    name: 'graphid',
                    value: { host: name, name: 'tarvik: run duration' },
                  },
                ],
              },
              {
                type: 'GRAPH_CLASSIC',
                name: 'Licence usage',
                x: '12',
                y: '11',
                width: '12',
                height: '5',
                fields: [
                  { type: 'INTEGER', name: 'source_type', value: '0' },
                  {
                    type: 'GRAPH',
                    name: 'graphid',
                    value: { host: name, name: 'tarvik: licence usage' },
                  },
                ],
              },
            ],
          },
        ],
      },
    ],
    valuemaps: [
      {
        uuid: '1a14bf5490c145b6aa2bcc02cfec485c',
        name: 'tarvik run result',
        mappings: [
          { value: '0', newvalue: 'failed' },
          { value: '1', newvalue: 'succeeded' },
        ],
      },
      {
        uuid: '53e0597d10e040d4be75fde92484fcf6',
        name: 'tarvik yes or no',
        mappings: [
          { value: '0', newvalue: 'no' },
          { value: '1', newvalue: 'yes' },
        ],
      },
      {
        uuid: '3b7d13ad4bc049579f9ce49023a7e5de',
        name: 'tarvik backup check',
        mappings: [
          { value: '0', newvalue: 'failed' },
          { value: '1', newvalue: 'passed' },
        ],
      },
      {
        uuid: 'ea0803954abf4fd8a37c21ea29e1d9f6',
        name: 'tarvik service in the directory',
        mappings: [
          { value: '0', newvalue: 'not enabled' },
          { value: '1', newvalue: 'enabled' },
        ],
      },
      {
        uuid: '36bcd7bd157b461aba77e738c786d66c',
        name: 'tarvik backup configured',
        mappings: [
          { value: '0', newvalue: 'not configured' },
          { value: '1', newvalue: 'configured' },
        ],
      },
    ],
    graphs: [
      {
        uuid: 'adb9521596a34e2c93fcdfc979d48e5d',
        name: 'tarvik: accounts by status',
        graph_items: [
          {
            color: '199C0D',
            item: { host: name, key: 'tarvik.accounts[active]' },
          },
          {
            sortorder: '1',
            color: 'F63100',
            item: { host: name, key: 'tarvik.accounts[maintenance]' },
          },
          {
            sortorder: '2',
            color: '2774A4',
            item: { host: name, key: 'tarvik.accounts[locked]' },
          },
          {
            sortorder: '3',
            color: 'F7941D',
            item: { host: name, key: 'tarvik.accounts[closed]' },
          },
          {
            sortorder: '4',
            color: 'FC6EA3',
            item: { host: name, key: 'tarvik.accounts[lockout]' },
          },
          {
            sortorder: '5',
            color: '6C59DC',
            item: { host: name, key: 'tarvik.accounts[pending]' },
          },
        ],
      },
      {
        uuid: '6aa4f4b46e924a5a81fd227dbcbf804a',
        name: 'tarvik: directory',
        graph_items: [
          {
            color: '199C0D',
            item: { host: name, key: 'tarvik.domains[local]' },
          },
          {
            sortorder: '1',
            color: 'F63100',
            item: { host: name, key: 'tarvik.domains[alias]' },
          },
          {
            sortorder: '2',
            color: '2774A4',
            item: { host: name, key: 'tarvik.cos' },
          },
          {
            sortorder: '3',
            color: 'F7941D',
            item: { host: name, key: 'tarvik.lists' },
          },
          {
            sortorder: '4',
            color: 'FC6EA3',
            item: { host: name, key: 'tarvik.resources[equipment]' },
          },
          {
            sortorder: '5',
            color: '6C59DC',
            item: { host: name, key: 'tarvik.resources[location]' },
          },
        ],
      },
      {
        uuid: 'e5f266addad7430096e1a8d7d8548896',
        name: 'tarvik: run duration',
        graph_items: [
          {
            color: '199C0D',
            item: { host: name, key: 'tarvik.run.seconds[hourly]' },
          },
          {
            sortorder: '1',
            color: 'F63100',
            item: { host: name, key: 'tarvik.run.seconds[daily]' },
          },
        ],
      },
      {
        uuid: 'aef963f89cf441a5b3d3a103edd615dd',
        name: 'tarvik: licence usage',
        graph_items: [
          {
            color: '199C0D',
            item: { host: name, key: 'tarvik.licence.usage' },
          },
        ],
      },
    ],
  }

// The floor for the hourly inventory's protocol exchange: a bare libldap
// client that binds and runs the same 22 searches, counting entries as they
// arrive and keeping the last cn of the value searches, with nothing else
// around it. Prints one "key value" line per query.
//
//   floor [--noop | --tally] URL BINDDN PASSWORD HOST   the searches for HOST
//   floor URL BINDDN PASSWORD                           the bind alone
//
// With --noop, the 18 counting searches carry the no-op search control, not
// critical: a server with the noopsrch overlay answers them with the count
// alone (numSearchEntries of the response control), and one without it
// sends the entries, which are counted. That is the floor for counting on
// the server. With --tally, the ten counts of the host's accounts (all,
// administrators, the two resource types, the six statuses) are one search
// instead, for the host's accounts with the five attributes that their
// conditions read, counted as they arrive; the other counts carry the
// control as with --noop. That is the floor for counting in one pass.
#include <ldap.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Query {
  const char* key;
  const char* head;  // the filter up to the host name, or the whole filter
  const char* tail;  // after the host name; nullptr: no host name in it
  const char* attr;
  bool value;  // keep the last cn instead of counting
};

constexpr const char* kServer = "(&(objectClass=zimbraServer)(cn=";
constexpr const char* kAccount =
    "(&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))(!(zimbraIsSystemResource=TRUE))"
    "(zimbraMailHost=";
constexpr const char* kAdmin =
    "(&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)(zimbraMailHost=";
constexpr const char* kList = "(&(objectclass=zimbradistributionlist)(zimbramailhost=";
constexpr const char* kAddr = "zimbraMailDeliveryAddress";

constexpr Query kQueries[] = {
    {"number_cos", "(&(objectClass=zimbraCos))", nullptr, "cn", false},
    {"number_domain", "(&(objectClass=zimbraDomain)(zimbraDomainType=local))", nullptr,
     "zimbraDomainName", false},
    {"number_alias_domain", "(&(objectClass=zimbraDomain)(zimbraDomainType=alias))", nullptr,
     "zimbraDomainName", false},
    {"number_ldap_server", kServer, ")(zimbraServiceEnabled=ldap))", "cn", false},
    {"number_proxy_server", kServer, ")(zimbraServiceEnabled=proxy))", "cn", false},
    {"number_mta_server", kServer, ")(zimbraServiceEnabled=mta))", "cn", false},
    {"number_dl", kList, "))", "zimbraMailAlias", false},
    {"number_account", kAccount, "))", kAddr, false},
    {"number_admin_account", kAdmin, "))", kAddr, false},
    {"number_resource_equipment", kAccount, ")(zimbraCalResType=Equipment))", kAddr, false},
    {"number_resource_location", kAccount, ")(zimbraCalResType=Location))", kAddr, false},
    {"number_active_account", kAccount, ")(zimbraAccountStatus=active))", kAddr, false},
    {"number_maintenance_account", kAccount, ")(zimbraAccountStatus=maintenance))", kAddr, false},
    {"number_locked_account", kAccount, ")(zimbraAccountStatus=locked))", kAddr, false},
    {"number_closed_account", kAccount, ")(zimbraAccountStatus=closed))", kAddr, false},
    {"number_lockout_account", kAccount, ")(zimbraAccountStatus=lockout))", kAddr, false},
    {"number_pending_account", kAccount, ")(zimbraAccountStatus=pending))", kAddr, false},
    {"number_store_server", kServer, ")(zimbraServiceEnabled=mailbox))", "cn", false},
    {"name_ldap_server", kServer, ")(zimbraServiceEnabled=ldap))", "cn", true},
    {"name_proxy_server", kServer, ")(zimbraServiceEnabled=proxy))", "cn", true},
    {"name_mta_server", kServer, ")(zimbraServiceEnabled=mta))", "cn", true},
    {"name_store_server", kServer, ")(zimbraServiceEnabled=mailbox))", "cn", true},
};

constexpr const char* kNoopSearch = "1.3.6.1.4.1.4203.666.5.18";

bool IsAccountCount(const Query& q) {
  return !q.value && (q.head == kAccount || q.head == kAdmin);
}

[[noreturn]] void Fail(const char* what, int rc) {
  (void)std::fprintf(stderr, "floor: %s: %s\n", what, ldap_err2string(rc));
  _exit(1);
}

// The count in a no-op search response control among controls, or -1 when
// there is none; fails on a count that reports an error.
long long NoopCount(const char* key, LDAPControl** controls) {
  LDAPControl* c = ldap_control_find(kNoopSearch, controls, nullptr);
  if (c == nullptr) return -1;
  BerElement* ber = ber_init(&c->ldctl_value);
  if (ber == nullptr) Fail(key, LDAP_NO_MEMORY);
  ber_int_t code = 0;
  ber_int_t entries = 0;
  ber_int_t references = 0;
  const ber_tag_t tag = ber_scanf(ber, "{iii}", &code, &entries, &references);
  ber_free(ber, 1);
  if (tag == LBER_ERROR) Fail(key, LDAP_DECODING_ERROR);
  if (code != LDAP_SUCCESS) Fail(key, code);
  return entries;
}

// Runs one search; prints its count, or the last cn value for a value query.
void Run(LDAP* ld, const Query& q, const char* host, bool noop) {
  std::string filter = q.head;
  if (q.tail != nullptr) filter.append(host).append(q.tail);
  char* attrs[] = {const_cast<char*>(q.attr), nullptr};
  LDAPControl control{const_cast<char*>(kNoopSearch), {0, nullptr}, 0};
  LDAPControl* controls[] = {&control, nullptr};
  const bool counted = noop && !q.value;
  int msgid = 0;
  int rc = ldap_search_ext(ld, "", LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0,
                           counted ? controls : nullptr, nullptr, nullptr, 0, &msgid);
  if (rc != LDAP_SUCCESS) Fail(q.key, rc);
  long long count = 0;
  std::string last;
  for (;;) {
    LDAPMessage* m = nullptr;
    int tag = ldap_result(ld, msgid, LDAP_MSG_ONE, nullptr, &m);
    if (tag <= 0) Fail(q.key, LDAP_SERVER_DOWN);
    if (tag == LDAP_RES_SEARCH_ENTRY) {
      ++count;
      if (q.value) {
        berval** vals = ldap_get_values_len(ld, m, "cn");
        for (berval** v = vals; v != nullptr && *v != nullptr; ++v) {
          last.assign((*v)->bv_val, (*v)->bv_len);
        }
        ldap_value_free_len(vals);
      }
    } else if (tag == LDAP_RES_SEARCH_RESULT) {
      int code = 0;
      LDAPControl** got = nullptr;
      rc = ldap_parse_result(ld, m, &code, nullptr, nullptr, nullptr, &got, 1);
      if (rc != LDAP_SUCCESS) Fail(q.key, rc);
      if (code != LDAP_SUCCESS) Fail(q.key, code);
      if (counted) {
        const long long n = NoopCount(q.key, got);
        if (n >= 0 && count == 0) count = n;
      }
      ldap_controls_free(got);
      break;
    }
    ldap_msgfree(m);
  }
  if (q.value) {
    (void)std::printf("%s %s\n", q.key, last.c_str());
  } else {
    (void)std::printf("%s %lld\n", q.key, count);
  }
}

// True when the first value of attribute in entry m equals word, ignoring
// ASCII letter case (the generated directory holds plain words only).
bool Is(LDAP* ld, LDAPMessage* m, const char* attribute, const char* word) {
  berval** vals = ldap_get_values_len(ld, m, attribute);
  const bool is = vals != nullptr && vals[0] != nullptr && vals[0]->bv_len == std::strlen(word) &&
                  strncasecmp(vals[0]->bv_val, word, vals[0]->bv_len) == 0;
  ldap_value_free_len(vals);
  return is;
}

// The ten account counts from one search over the host's accounts.
void Tally(LDAP* ld, const char* host) {
  const std::string filter =
      std::string("(&(objectClass=zimbraAccount)(zimbraMailHost=") + host + "))";
  const char* names[] = {"zimbraAccountStatus",   "zimbraCalResType",       "zimbraIsAdminAccount",
                         "zimbraIsSystemAccount", "zimbraIsSystemResource", nullptr};
  constexpr const char* kStatuses[] = {"active", "maintenance", "locked",
                                       "closed", "lockout",     "pending"};
  int msgid = 0;
  int rc = ldap_search_ext(ld, "", LDAP_SCOPE_SUBTREE, filter.c_str(), const_cast<char**>(names), 0,
                           nullptr, nullptr, nullptr, 0, &msgid);
  if (rc != LDAP_SUCCESS) Fail("tally", rc);
  long long account = 0, admin = 0, equipment = 0, location = 0, status[6] = {};
  for (;;) {
    LDAPMessage* m = nullptr;
    const int tag = ldap_result(ld, msgid, LDAP_MSG_ONE, nullptr, &m);
    if (tag <= 0) Fail("tally", LDAP_SERVER_DOWN);
    if (tag == LDAP_RES_SEARCH_ENTRY) {
      if (Is(ld, m, "zimbraIsAdminAccount", "TRUE")) ++admin;
      if (!Is(ld, m, "zimbraIsSystemAccount", "TRUE") &&
          !Is(ld, m, "zimbraIsSystemResource", "TRUE")) {
        ++account;
        if (Is(ld, m, "zimbraCalResType", "Equipment")) ++equipment;
        if (Is(ld, m, "zimbraCalResType", "Location")) ++location;
        for (int s = 0; s < 6; ++s) {
          if (Is(ld, m, "zimbraAccountStatus", kStatuses[s])) ++status[s];
        }
      }
    } else if (tag == LDAP_RES_SEARCH_RESULT) {
      int code = 0;
      rc = ldap_parse_result(ld, m, &code, nullptr, nullptr, nullptr, nullptr, 1);
      if (rc != LDAP_SUCCESS) Fail("tally", rc);
      if (code != LDAP_SUCCESS) Fail("tally", code);
      break;
    }
    ldap_msgfree(m);
  }
  (void)std::printf(
      "number_account %lld\nnumber_admin_account %lld\nnumber_resource_equipment %lld\n"
      "number_resource_location %lld\n",
      account, admin, equipment, location);
  for (int s = 0; s < 6; ++s)
    (void)std::printf("number_%s_account %lld\n", kStatuses[s], status[s]);
}

}  // namespace

int main(int argc, char** argv) {
  const bool noop = argc > 1 && std::strcmp(argv[1], "--noop") == 0;
  const bool tally = argc > 1 && std::strcmp(argv[1], "--tally") == 0;
  if (noop || tally) {
    --argc;
    ++argv;
  }
  if ((argc != 4 && argc != 5) || ((noop || tally) && argc != 5)) {
    (void)std::fprintf(stderr,
                       "usage: floor [--noop | --tally] URL BINDDN PASSWORD HOST |"
                       " floor URL BINDDN PASSWORD\n");
    return 2;
  }
  LDAP* ld = nullptr;
  int rc = ldap_initialize(&ld, argv[1]);
  if (rc != LDAP_SUCCESS) Fail("initialize", rc);
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  berval cred{std::strlen(argv[3]), argv[3]};
  rc = ldap_sasl_bind_s(ld, argv[2], LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) Fail("bind", rc);
  if (argc == 5) {
    bool tallied = false;
    for (const Query& q : kQueries) {
      if (tally && IsAccountCount(q)) {
        if (!tallied) Tally(ld, argv[4]);
        tallied = true;
        continue;
      }
      Run(ld, q, argv[4], noop || tally);
    }
  }
  // Like the probe, unbind before it exits.
  (void)std::fflush(stdout);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  _exit(0);
}

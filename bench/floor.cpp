// The floor for the hourly inventory's protocol exchange: a bare libldap
// client that binds and runs the probe's own searches, taken from the
// probe's query table (FormHourlyQueries), counting entries as they arrive
// and keeping the last value of the value searches, with nothing else around
// it. Prints one "key value" line per count and value, keyed as the record
// prints them.
//
//   floor [--noop | --tally] URL BINDDN PASSWORD HOST   the searches for HOST
//   floor URL BINDDN PASSWORD                           the bind alone
//   floor --queries HOST                                the searches, printed
//   floor --pass HOST                                   the one pass, printed
//
// Without a flag the table's 22 searches run one after another, each account
// count by its own search. With --noop, the 18 counting searches carry the
// no-op search control, not critical: a server with the noopsrch overlay
// answers them with the count alone (numSearchEntries of the response
// control), and one without it sends the entries, which are counted. That is
// the floor for counting on the server. With --tally, the counts of the
// host's accounts are the probe's one pass instead, its filter and the
// attributes it asks for, tested as they arrive against the table's
// conditions; the other counts carry the control as with --noop. That is the
// floor for counting in one pass.
//
// --queries prints the 22 searches in table order, one a line, as
// "count|value KEY ATTRIBUTE FILTER": bench/admin-hourly runs them. --pass
// prints the probe's one search over the host's accounts as its filter and
// then the attributes it asks for, one a line: bench/run gives them to a
// bare ldapsearch.
#include <ldap.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hourly.hpp"
#include "tally.hpp"

namespace {

using tarvik::AccountCondition;
using tarvik::AccountCount;
using tarvik::AccountPass;
using tarvik::CountQuery;
using tarvik::HourlyQueries;
using tarvik::HourlyStep;
using tarvik::ValueQuery;

constexpr const char* kNoopSearch = "1.3.6.1.4.1.4203.666.5.18";

[[noreturn]] void Fail(std::string_view what, int rc) {
  (void)std::fprintf(stderr, "floor: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                     ldap_err2string(rc));
  _exit(1);
}

void Print(std::string_view key, std::string_view value) {
  (void)std::printf("%.*s %.*s\n", static_cast<int>(key.size()), key.data(),
                    static_cast<int>(value.size()), value.data());
}

// The count in a no-op search response control among controls, or -1 when
// there is none; fails on a count that reports an error.
long long NoopCount(std::string_view key, LDAPControl** controls) {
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

// Sends a search of filter for attributes, the no-op control with it when
// counted; calls see(entry) for each entry that arrives, and returns the
// count that the control reported, or -1.
template <class See>
long long Search(LDAP* ld, std::string_view key, const std::string& filter,
                 const std::vector<std::string>& attributes, bool counted, See see) {
  std::vector<char*> attrs;
  for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  LDAPControl control{const_cast<char*>(kNoopSearch), {0, nullptr}, 0};
  LDAPControl* controls[] = {&control, nullptr};
  int msgid = 0;
  int rc = ldap_search_ext(ld, "", LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(), 0,
                           counted ? controls : nullptr, nullptr, nullptr, 0, &msgid);
  if (rc != LDAP_SUCCESS) Fail(key, rc);
  long long reported = -1;
  for (;;) {
    LDAPMessage* m = nullptr;
    const int tag = ldap_result(ld, msgid, LDAP_MSG_ONE, nullptr, &m);
    if (tag <= 0) Fail(key, LDAP_SERVER_DOWN);
    if (tag == LDAP_RES_SEARCH_ENTRY) {
      see(m);
    } else if (tag == LDAP_RES_SEARCH_RESULT) {
      int code = 0;
      LDAPControl** got = nullptr;
      rc = ldap_parse_result(ld, m, &code, nullptr, nullptr, nullptr, &got, 1);
      if (rc != LDAP_SUCCESS) Fail(key, rc);
      if (code != LDAP_SUCCESS) Fail(key, code);
      if (counted) reported = NoopCount(key, got);
      ldap_controls_free(got);
      break;
    }
    ldap_msgfree(m);
  }
  return reported;
}

void Count(LDAP* ld, const CountQuery& q, bool noop) {
  long long count = 0;
  const long long reported =
      Search(ld, q.key, q.filter, {std::string(q.attribute)}, noop, [&](LDAPMessage*) { ++count; });
  if (reported >= 0 && count == 0) count = reported;
  Print(q.key, std::to_string(count));
}

void Value(LDAP* ld, const ValueQuery& q) {
  const std::string attribute(q.attribute);
  std::string last;
  Search(ld, q.key, q.filter, {attribute}, false, [&](LDAPMessage* m) {
    berval** vals = ldap_get_values_len(ld, m, attribute.c_str());
    for (berval** v = vals; v != nullptr && *v != nullptr; ++v) {
      last.assign((*v)->bv_val, (*v)->bv_len);
    }
    ldap_value_free_len(vals);
  });
  Print(q.key, last);
}

// True when the first value of attribute in entry m equals word, ignoring
// ASCII letter case (the generated directory holds plain words only, and
// its Booleans as TRUE and FALSE).
bool Is(LDAP* ld, LDAPMessage* m, std::string_view attribute, std::string_view word) {
  const std::string name(attribute);
  berval** vals = ldap_get_values_len(ld, m, name.c_str());
  const bool is = vals != nullptr && vals[0] != nullptr && vals[0]->bv_len == word.size() &&
                  strncasecmp(vals[0]->bv_val, word.data(), word.size()) == 0;
  ldap_value_free_len(vals);
  return is;
}

// The account counts from the one pass over the host's accounts.
void Tally(LDAP* ld, const AccountPass& pass) {
  std::vector<const AccountCondition*> conditions;
  for (const AccountCount& c : pass.counts) conditions.push_back(&c.condition);
  const tarvik::AccountTally asked(conditions);
  std::vector<long long> counts(conditions.size());
  Search(ld, "tally", pass.filter, asked.Names(), false, [&](LDAPMessage* m) {
    bool real = true;
    for (std::string_view flag : tarvik::kSystemFlags) real = real && !Is(ld, m, flag, "TRUE");
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      const AccountCondition& c = *conditions[i];
      if ((real || !c.real_accounts_only) &&
          (c.attribute.empty() || Is(ld, m, c.attribute, c.word))) {
        ++counts[i];
      }
    }
  });
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    Print(pass.counts[i].own.key, std::to_string(counts[i]));
  }
}

// The table's searches in table order, each account count by its own.
void PrintQueries(const HourlyQueries& plan) {
  auto line = [](const char* kind, std::string_view key, std::string_view attribute,
                 const std::string& filter) {
    (void)std::printf("%s %.*s %.*s %s\n", kind, static_cast<int>(key.size()), key.data(),
                      static_cast<int>(attribute.size()), attribute.data(), filter.c_str());
  };
  for (const HourlyStep& step : plan.steps) {
    if (const auto* q = std::get_if<CountQuery>(&step)) {
      line("count", q->key, q->attribute, q->filter);
    } else if (const auto* pass = std::get_if<AccountPass>(&step)) {
      for (const AccountCount& c : pass->counts) {
        line("count", c.own.key, c.own.attribute, c.own.filter);
      }
    } else {
      const auto& v = std::get<ValueQuery>(step);
      line("value", v.key, v.attribute, v.filter);
    }
  }
}

// The one pass over the host's accounts: its filter, then its attributes.
void PrintPass(const HourlyQueries& plan) {
  for (const HourlyStep& step : plan.steps) {
    const auto* pass = std::get_if<AccountPass>(&step);
    if (pass == nullptr) continue;
    std::vector<const AccountCondition*> conditions;
    for (const AccountCount& c : pass->counts) conditions.push_back(&c.condition);
    const tarvik::AccountTally asked(conditions);
    (void)std::printf("%s\n", pass->filter.c_str());
    for (const std::string& name : asked.Names()) {
      (void)std::printf("%s\n", name.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--queries") == 0) {
    PrintQueries(tarvik::FormHourlyQueries(argv[2]));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--pass") == 0) {
    PrintPass(tarvik::FormHourlyQueries(argv[2]));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const bool noop = argc > 1 && std::strcmp(argv[1], "--noop") == 0;
  const bool tally = argc > 1 && std::strcmp(argv[1], "--tally") == 0;
  if (noop || tally) {
    --argc;
    ++argv;
  }
  if ((argc != 4 && argc != 5) || ((noop || tally) && argc != 5)) {
    (void)std::fprintf(stderr,
                       "usage: floor [--noop | --tally] URL BINDDN PASSWORD HOST |"
                       " floor URL BINDDN PASSWORD | floor --queries HOST | floor --pass HOST\n");
    return 2;
  }
  // Formed before the connection, as the probe forms them.
  const HourlyQueries plan = tarvik::FormHourlyQueries(argc == 5 ? argv[4] : "");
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
    for (const HourlyStep& step : plan.steps) {
      if (const auto* q = std::get_if<CountQuery>(&step)) {
        Count(ld, *q, noop || tally);
      } else if (const auto* pass = std::get_if<AccountPass>(&step)) {
        if (tally) {
          Tally(ld, *pass);
        } else {
          for (const AccountCount& c : pass->counts) Count(ld, c.own, noop);
        }
      } else {
        Value(ld, std::get<ValueQuery>(step));
      }
    }
  }
  // Like the probe, unbind before it exits.
  (void)std::fflush(stdout);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  _exit(0);
}

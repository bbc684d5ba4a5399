// Writes a directory of N ordinary accounts as LDIF on standard output, its
// entries shaped as Zimbra writes them, for loading after
// tests/slapd/base.ldif, and the 22 answers that the hourly inventory must
// give for the measured host into EXPECTED, one "key value" line each.
//
// The mix is drawn from a fixed hash of each entry's number, so the same N
// always gives the same directory: most accounts live on the measured host,
// the rest on two other mailbox servers; most are active, a few are in each
// other status; a few are administrators or calendar resources; every domain
// has its GAL account (a system account), the measured host its spam, ham and
// quarantine accounts and a system resource; lists are spread like accounts,
// and every domain has a dynamic group of all its accounts.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// HostOf picks between these two, and main writes a server entry for each, so accounts placed
// there name a server that the directory holds.
constexpr const char* kOtherHosts[] = {"store2.bench.example", "store3.bench.example"};
// The order is shared: StatusOf returns an index into this list, Expected::status counts by the
// same index, and main builds the "number_..._account" keys from the words.
constexpr const char* kStatuses[] = {"active", "maintenance", "locked",
                                     "closed", "lockout",     "pending"};

// Unsigned arithmetic wraps, so the result is the same on every platform. Each step can be undone
// (an addition, xor-shifts, odd multipliers), so different inputs never give the same output; the
// uniqueness of the ids rests on that.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A draw in [0, 1000) for entry i and purpose salt.
unsigned Draw(std::uint64_t i, std::uint64_t salt) {
  // Sixteen slots per entry keep the purposes apart as long as salt stays below 16: entry 5 with
  // salt 2 mixes 82, while entry 6 starts at 96. Reusing a salt would tie two properties of an
  // entry together.
  return static_cast<unsigned>(Mix(i * 16 + salt) % 1000);
}

// 80 % on the measured host, 10 % on each other mailbox server.
const char* HostOf(std::uint64_t i, const char* host) {
  unsigned d = Draw(i, 1);
  if (d < 800) return host;
  // A draw of 850 gives store2 and one of 900 gives store3.
  return kOtherHosts[d < 900 ? 0 : 1];
}

// The limits are cumulative, so each share is the distance to the limit before: 900 to 909 is 1 %
// maintenance, 910 to 934 is 2.5 % locked. A draw of 940 returns 3, closed.
int StatusOf(std::uint64_t i) {
  unsigned d = Draw(i, 2);
  if (d < 900) return 0;  // active
  if (d < 910) return 1;  // maintenance
  if (d < 935) return 2;  // locked
  if (d < 965) return 3;  // closed
  if (d < 975) return 4;  // lockout
  return 5;               // pending
}

// fprintf that ends the program when the output fails.
template <class... Args>
void Emit(std::FILE* out, const char* format, Args... args) {
  int rc = 0;
  // Without arguments the text goes out as it stands, so a percent sign in it would not be read as
  // a conversion.
  if constexpr (sizeof...(Args) == 0) {
    rc = std::fputs(format, out);
  } else {
    rc = std::fprintf(out, format, args...);
  }
  // Output is buffered, so a failed write may show only at a later call; main's closing fflush and
  // fclose catch what is left.
  if (rc < 0) {
    std::perror("genldif: write");
    std::exit(1);
  }
}

// The running answers for the measured host. Account adds to all of them but dl, which main counts
// as it writes the lists.
struct Expected {
  std::int64_t dl = 0, account = 0, admin = 0, equipment = 0, location = 0;
  std::int64_t status[6] = {};
};

// zimbraId is scratch space that each call of Id overwrites, so an entry must be written before
// the next Id. It holds 36 characters and the terminating zero.
struct Writer {
  std::FILE* out;
  char zimbraId[40];

  void Id(std::uint64_t i, std::uint64_t salt) {
    // All 64 bits of a are printed, so ids differ whenever the mixed numbers do. The salts in use,
    // with 7 added, leave different remainders modulo 16 for each kind of entry, so an account and
    // a domain with the same number still get different ids. A new kind needs a salt that keeps
    // this true.
    std::uint64_t a = Mix(i * 16 + salt + 7), b = Mix(a);
    (void)std::snprintf(zimbraId, sizeof zimbraId,
                        "%08" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%012" PRIx64,
                        a >> 32, (a >> 16) & 0xffff, a & 0xffff, b >> 48,
                        b & std::uint64_t{0xffffffffffff});
  }
};

// Writes one account and counts it in the same call, so the directory and the expected answers
// cannot drift apart. The number i must be unique among accounts, since the id and the password
// text derive from it.
void Account(Writer& w, Expected& e, const char* measured, std::uint64_t i, const char* uid,
             const char* domain, const char* mailHost, int status, bool admin, bool system,
             bool sysResource, const char* resType) {
  std::FILE* o = w.out;
  w.Id(i, 3);
  Emit(o,
       "dn: uid=%s,ou=people,dc=%s,dc=bench,dc=example\n"
       "objectClass: inetOrgPerson\nobjectClass: zimbraAccount\nobjectClass: amavisAccount\n"
       "%s"
       "uid: %s\ncn: %s\nsn: %s\ndisplayName: %s\nmail: %s@%s.bench.example\n"
       "zimbraId: %s\n"
       "zimbraMailHost: %s\n"
       "zimbraMailDeliveryAddress: %s@%s.bench.example\n"
       "zimbraMailStatus: enabled\n"
       "zimbraAccountStatus: %s\n"
       "userPassword: {SSHA}%016" PRIx64 "%016" PRIx64 "\n",
       uid, domain, resType != nullptr ? "objectClass: zimbraCalendarResource\n" : "", uid, uid,
       uid, uid, uid, domain, w.zimbraId, mailHost, uid, domain, kStatuses[status],
       Mix(i * 16 + 11), Mix(i * 16 + 12));
  if (Draw(i, 4) < 50) Emit(o, "zimbraMailAlias: %s.alias@%s.bench.example\n", uid, domain);
  // A flag that is false is left out altogether, not written as FALSE.
  if (admin) Emit(o, "zimbraIsAdminAccount: TRUE\n");
  if (system) Emit(o, "zimbraIsSystemAccount: TRUE\n");
  if (sysResource) Emit(o, "zimbraIsSystemResource: TRUE\n");
  if (resType != nullptr) {
    Emit(o, "zimbraAccountCalendarUserType: RESOURCE\nzimbraCalResType: %s\n", resType);
  }
  // The blank line ends the LDIF record, so every optional attribute has to come before it.
  Emit(o, "\n");

  if (std::strcmp(mailHost, measured) != 0) return;
  // Administrators are counted before the system accounts are dropped, so the admin count would
  // include a system account with the flag, while the counts below would not.
  if (admin) ++e.admin;
  if (system || sysResource) return;
  ++e.account;
  ++e.status[status];
  // Reached only by accounts that are neither system accounts nor system resources, so the
  // installer's "resource.system" does not count as a location.
  if (resType != nullptr && std::strcmp(resType, "Equipment") == 0) ++e.equipment;
  if (resType != nullptr && std::strcmp(resType, "Location") == 0) ++e.location;
}

// The services are separated by single spaces, and each becomes its own attribute value.
void Server(Writer& w, std::uint64_t i, const char* name, const char* services) {
  std::FILE* o = w.out;
  w.Id(i, 14);
  Emit(o, "dn: cn=%s,cn=servers,cn=zimbra\nobjectClass: zimbraServer\ncn: %s\nzimbraId: %s\n", name,
       name, w.zimbraId);
  std::string list(services);
  for (std::size_t at = 0; at < list.size();) {
    // For "mailbox stats" the first round takes 0 to 7; the second finds no space and takes 8 to
    // 13, then at becomes 14 and the loop ends.
    std::size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    Emit(o, "zimbraServiceEnabled: %s\n", list.substr(at, end - at).c_str());
    at = end + 1;
  }
  Emit(o, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    Emit(stderr, "usage: %s ACCOUNTS HOST EXPECTED\n", argv[0]);
    return 2;
  }
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  if (n > 100'000'000) {
    Emit(stderr, "genldif: at most 100000000 accounts\n");
    return 2;
  }
  const char* host = argv[2];
  // Static because stdout still uses the buffer after main returns; it has to be set before the
  // first output.
  static char buffer[1 << 20];
  (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::FILE* o = stdout;
  Writer w{o, {}};
  Expected e;

  // The added constants keep even an empty run valid: domain d00000 must exist for the installer's
  // accounts, and the two default classes are always written. With 100000 accounts this gives 21
  // domains, 6 alias domains and 4 classes.
  const std::uint64_t locals = 1 + n / 5000;
  const std::uint64_t aliases = 1 + locals / 4;
  const std::uint64_t coses = 2 + locals / 10;

  Emit(o, "dn: cn=cos,cn=zimbra\nobjectClass: organizationalRole\ncn: cos\n\n");
  for (std::uint64_t c = 0; c < coses; ++c) {
    const std::string name = c == 0   ? "default"
                             : c == 1 ? "defaultExternal"
                                      : "class" + std::to_string(c);
    w.Id(c, 5);
    Emit(o, "dn: cn=%s,cn=cos,cn=zimbra\nobjectClass: zimbraCOS\ncn: %s\nzimbraId: %s\n\n",
         name.c_str(), name.c_str(), w.zimbraId);
  }

  Emit(o, "dn: cn=servers,cn=zimbra\nobjectClass: organizationalRole\ncn: servers\n\n");
  // The measured host needs ldap, proxy, mta and mailbox here, because the expected answers name
  // it as the one server of each kind. The other servers' services do not enter those answers.
  Server(w, 0, host, "ldap proxy mta mailbox stats logger memcached spell");
  Server(w, 1, kOtherHosts[0], "mailbox mta stats");
  Server(w, 2, kOtherHosts[1], "mailbox stats");
  Server(w, 3, "ldap2.bench.example", "ldap stats");
  Server(w, 4, "edge.bench.example", "proxy mta memcached");

  Emit(o,
       "dn: dc=example\nobjectClass: dcObject\nobjectClass: organization\ndc: example\n"
       "o: example\n\n"
       "dn: dc=bench,dc=example\nobjectClass: dcObject\nobjectClass: organization\ndc: bench\n"
       "o: bench\n\n");
  char domain[32];
  for (std::uint64_t d = 0; d < locals; ++d) {
    (void)std::snprintf(domain, sizeof domain, "d%05" PRIu64, d);
    w.Id(d, 6);
    Emit(o,
         "dn: dc=%s,dc=bench,dc=example\nobjectClass: dcObject\nobjectClass: organization\n"
         "objectClass: zimbraDomain\nobjectClass: amavisAccount\ndc: %s\no: %s.bench.example\n"
         "zimbraDomainName: %s.bench.example\nzimbraDomainType: local\nzimbraId: %s\n\n"
         "dn: ou=people,dc=%s,dc=bench,dc=example\nobjectClass: organizationalUnit\n"
         "ou: people\n\n"
         "dn: cn=groups,dc=%s,dc=bench,dc=example\nobjectClass: organizationalRole\n"
         "cn: groups\n\n",
         domain, domain, domain, domain, w.zimbraId, domain, domain);
    // The group gets an id of its own; the domain's has already been written above.
    w.Id(d, 15);
    Emit(o,
         "dn: cn=everyone,cn=groups,dc=%s,dc=bench,dc=example\nobjectClass: groupOfURLs\n"
         "objectClass: dgIdentityAux\nobjectClass: zimbraGroup\ncn: everyone\n"
         "memberURL: ldap:///ou=people,dc=%s,dc=bench,dc=example??sub?(objectClass=zimbraAccount)\n"
         "zimbraId: %s\nzimbraIsACLGroup: FALSE\n"
         "zimbraMailAlias: everyone@%s.bench.example\n\n",
         domain, domain, w.zimbraId, domain);
  }
  for (std::uint64_t a = 0; a < aliases; ++a) {
    w.Id(a, 8);
    Emit(o,
         "dn: dc=a%05" PRIu64
         ",dc=bench,dc=example\nobjectClass: dcObject\nobjectClass: organization\n"
         "objectClass: zimbraDomain\nobjectClass: amavisAccount\n"
         "dc: a%05" PRIu64 "\no: a%05" PRIu64 ".bench.example\nzimbraDomainName: a%05" PRIu64
         ".bench.example\n"
         "zimbraDomainType: alias\nzimbraId: %s\n\n",
         a, a, a, a, w.zimbraId);
  }

  // The installer's accounts: the first administrator, the spam, ham and
  // quarantine accounts (system accounts) and a system resource on the
  // measured host; and one GAL account (a system account) per domain.
  std::uint64_t serial = n;
  // Numbers from n + 1 on stay clear of the ordinary accounts, which use 0 to n - 1. With no
  // ordinary accounts, this one alone makes the account, admin and active counts 1.
  Account(w, e, host, ++serial, "admin", "d00000", host, 0, true, false, false, nullptr);
  Account(w, e, host, ++serial, "spam.k7", "d00000", host, 0, false, true, false, nullptr);
  Account(w, e, host, ++serial, "ham.k7", "d00000", host, 0, false, true, false, nullptr);
  Account(w, e, host, ++serial, "virus-quarantine.k7", "d00000", host, 0, false, true, false,
          nullptr);
  Account(w, e, host, ++serial, "resource.system", "d00000", host, 0, false, false, true,
          "Location");
  for (std::uint64_t d = 0; d < locals; ++d) {
    (void)std::snprintf(domain, sizeof domain, "d%05" PRIu64, d);
    // Raised in its own statement because the call below uses serial twice, and the order in which
    // arguments are evaluated is not fixed.
    ++serial;
    Account(w, e, host, serial, "galsync", domain, HostOf(serial, host), 0, false, true, false,
            nullptr);
  }

  char uid[32];
  for (std::uint64_t i = 0; i < n; ++i) {
    (void)std::snprintf(domain, sizeof domain, "d%05" PRIu64,
                        i % std::max<std::uint64_t>(locals, 1));
    (void)std::snprintf(uid, sizeof uid, "u%07" PRIu64, i);
    // One draw decides both kinds, so no account is both: 1 % are locations and 0.5 % equipment.
    unsigned r = Draw(i, 9);
    const char* resType = r < 10 ? "Location" : r < 15 ? "Equipment" : nullptr;
    Account(w, e, host, i, uid, domain, HostOf(i, host), StatusOf(i), Draw(i, 10) < 2, false, false,
            resType);
  }

  // Lists, one for every 50 accounts.
  for (std::uint64_t l = 0; l < n / 50; ++l) {
    (void)std::snprintf(domain, sizeof domain, "d%05" PRIu64,
                        l % std::max<std::uint64_t>(locals, 1));
    // Starts beyond the last account number, n + 5 + locals, so a list never shares its draws with
    // an account: for n = 100 accounts end at 106 and lists begin at 201.
    const std::uint64_t id = n + locals + 100 + l;
    const char* listHost = HostOf(id, host);
    w.Id(id, 13);
    Emit(o,
         "dn: uid=list%06" PRIu64
         ",cn=groups,dc=%s,dc=bench,dc=example\n"
         "objectClass: zimbraDistributionList\nobjectClass: zimbraMailRecipient\n"
         "uid: list%06" PRIu64
         "\n"
         "zimbraId: %s\nzimbraMailHost: %s\nzimbraMailStatus: enabled\n"
         "zimbraMailAlias: list%06" PRIu64 "@%s.bench.example\n\n",
         l, domain, l, w.zimbraId, listHost, l, domain);
    if (std::strcmp(listHost, host) == 0) ++e.dl;
  }
  // Forces out the rest of the LDIF first, so that a failed write ends the program before EXPECTED
  // is touched.
  if (std::fflush(o) != 0) {
    std::perror("writing the LDIF");
    return 1;
  }

  std::FILE* x = std::fopen(argv[3], "w");
  if (x == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  // The alias domains are counted apart and are not part of number_domain.
  Emit(x,
       "number_cos %" PRIu64 "\nnumber_domain %" PRIu64 "\nnumber_alias_domain %" PRIu64
       "\nnumber_ldap_server 1\nname_ldap_server %s\nnumber_proxy_server 1\n"
       "name_proxy_server %s\nnumber_mta_server 1\nname_mta_server %s\n",
       coses, locals, aliases, host, host, host);
  Emit(x,
       "number_dl %" PRId64 "\nnumber_account %" PRId64 "\nnumber_admin_account %" PRId64
       "\nnumber_resource_equipment %" PRId64 "\nnumber_resource_location %" PRId64 "\n",
       e.dl, e.account, e.admin, e.equipment, e.location);
  for (int s = 0; s < 6; ++s) {
    Emit(x, "number_%s_account %" PRId64 "\n", kStatuses[s], e.status[s]);
  }
  Emit(x, "number_store_server 1\nname_store_server %s\n", host);
  // Closing writes what is still buffered, so its result decides whether EXPECTED is complete.
  return std::fclose(x) == 0 ? 0 : 1;
}

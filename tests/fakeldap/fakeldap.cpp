// A directory server that misbehaves on purpose, for the failures a real
// slapd will not produce on demand. It accepts connections one after another
// on port 389, answers the bind, and answers each search as its mode says.
//
//   fakeldap [--addr A] [--password P] MODE
//
// With --password, a bind with any other password gets code 49. On standard
// output it reports, one line each and as they happen: "ready" once it
// listens; "bind MSGID VERSION DN", "search MSGID base=... scope=...",
// "unbind MSGID" for the requests it reads; and "closed" each time it has
// closed a connection, so a test can wait for an event instead of sleeping.
//
// Every message is built and read with liblber, never by hand.
#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct FakeEntry {
  const char* dn;
  std::vector<std::pair<const char*, std::vector<const char*>>> attrs;
};

// Two entries, the second with two values, as a value search expects them.
const std::vector<FakeEntry> kEntries = {
    {"cn=one,cn=fake", {{"cn", {"one"}}}},
    {"cn=two,cn=fake", {{"objectClass", {"top"}}, {"cn", {"two-a", "two-b"}}}},
};

void Event(const std::string& line) {
  std::printf("%s\n", line.c_str());
  (void)std::fflush(stdout);
}

class Session {
 public:
  explicit Session(int fd) : fd_(fd), sb_(ber_sockbuf_alloc()) {
    ber_sockbuf_add_io(sb_, &ber_sockbuf_io_tcp, LBER_SBIOD_LEVEL_PROVIDER, &fd_);
  }
  ~Session() {
    ber_sockbuf_free(sb_);  // closes fd_
    Event("closed");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One request: its message number, operation tag and, for a bind and a
  // search, the fields worth reporting. False at the end of the stream or on
  // bytes that do not decode.
  bool Read(ber_int_t& msgid, ber_tag_t& op, std::string& fields, std::string& password) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_len_t len = 0;
    // ber_get_next consumes the message's own tag and length.
    ber_tag_t tag = ber_get_next(sb_, &len, ber);
    bool ok = tag == LBER_SEQUENCE && ber_scanf(ber, "i", &msgid) != LBER_ERROR;
    if (ok) {
      op = ber_peek_tag(ber, &len);
      if (op == LDAP_REQ_BIND) ok = ReadBind(ber, fields, password);
      if (op == LDAP_REQ_SEARCH) ok = ReadSearch(ber, fields);
    }
    ber_free(ber, 1);
    return ok;
  }

  static std::string Str(const berval& bv) { return {bv.bv_val ? bv.bv_val : "", bv.bv_len}; }

  // "VERSION DN"
  static bool ReadBind(BerElement* ber, std::string& fields, std::string& password) {
    ber_int_t version = 0;
    berval name{}, cred{};
    if (ber_scanf(ber, "{imm", &version, &name, &cred) == LBER_ERROR) return false;
    fields = std::to_string(version) + " " + Str(name);
    password = Str(cred);
    return true;
  }

  // "base=B scope=S deref=D size=N time=N typesonly=B attrs=A,B"
  static bool ReadSearch(BerElement* ber, std::string& fields) {
    berval base{};
    ber_int_t scope = 0, deref = 0, size = 0, time = 0, typesonly = 0;
    if (ber_scanf(ber, "{meeiibx{", &base, &scope, &deref, &size, &time, &typesonly) ==
        LBER_ERROR) {
      return false;
    }
    std::string attrs;
    ber_len_t len = 0;
    while (ber_peek_tag(ber, &len) == LBER_OCTETSTRING) {
      berval a{};
      if (ber_scanf(ber, "m", &a) == LBER_ERROR) return false;
      attrs += (attrs.empty() ? "" : ",") + Str(a);
    }
    fields = "base=" + Str(base) + " scope=" + std::to_string(scope) +
             " deref=" + std::to_string(deref) + " size=" + std::to_string(size) +
             " time=" + std::to_string(time) + " typesonly=" + std::to_string(typesonly) +
             " attrs=" + attrs;
    return true;
  }

  void Send(BerElement* ber) { ber_flush2(sb_, ber, LBER_FLUSH_FREE_ALWAYS); }

  void Result(ber_int_t msgid, ber_tag_t op, ber_int_t code, const char* diag) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{ess}}", msgid, op, code, "", diag);
    Send(ber);
  }

  void Entry(ber_int_t msgid, const FakeEntry& e) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{s{", msgid, LDAP_RES_SEARCH_ENTRY, e.dn);
    for (const auto& [name, values] : e.attrs) {
      ber_printf(ber, "{s[", name);
      for (const char* v : values) ber_printf(ber, "s", v);
      ber_printf(ber, "]}");
    }
    ber_printf(ber, "}}}");
    Send(ber);
  }

  void Entries(ber_int_t msgid) {
    for (const auto& e : kEntries) Entry(msgid, e);
  }

  void Reference(ber_int_t msgid) {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{s}}", msgid, LDAP_RES_SEARCH_REFERENCE,
               "ldap://elsewhere.invalid/cn=fake");
    Send(ber);
  }

  void NoticeOfDisconnection() {
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    ber_printf(ber, "{it{essts}}", 0, LDAP_RES_EXTENDED, LDAP_UNAVAILABLE, "", "going down",
               LDAP_TAG_EXOP_RES_OID, LDAP_NOTICE_OF_DISCONNECTION);
    Send(ber);
  }

  void Raw(const char* bytes, std::size_t n) {
    if (write(fd_, bytes, n) < 0) std::perror("fakeldap: write");
  }

 private:
  int fd_;
  Sockbuf* sb_;
};

// What a mode does with one search request; false closes the connection.
using SearchAnswer = std::function<bool(Session&, ber_int_t)>;

const std::map<std::string, SearchAnswer> kModes = {
    {"ok",
     [](Session& s, ber_int_t id) {
       s.Entries(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
       return true;
     }},
    {"close-mid-search",
     [](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       return false;
     }},
    {"close-after-bind", nullptr},  // see Serve
    {"notice-close",
     [](Session& s, ber_int_t) {
       s.NoticeOfDisconnection();
       return false;
     }},
    {"notice-continue",
     [](Session& s, ber_int_t id) {
       s.NoticeOfDisconnection();
       s.Entries(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
       return true;
     }},
    {"code999",
     [](Session& s, ber_int_t id) {
       s.Entries(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, 999, "unheard of");
       return true;
     }},
    {"garbage",
     [](Session& s, ber_int_t) {
       static const char junk[] = "\x01\x02 this is not BER \xff\xfe";
       s.Raw(junk, sizeof junk - 1);
       return true;
     }},
    {"upper-cn",
     [](Session& s, ber_int_t id) {
       s.Entry(id, {"cn=one,cn=fake", {{"cn", {"lower"}}}});
       s.Entry(id, {"cn=two,cn=fake", {{"CN", {"upper"}}, {"Cn", {"mixed"}}}});
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
       return true;
     }},
    // A final response without its matched DN and diagnostic message.
    {"short-result",
     [](Session& s, ber_int_t id) {
       BerElement* ber = ber_alloc_t(LBER_USE_DER);
       ber_printf(ber, "{it{e}}", id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS);
       s.Send(ber);
       return true;
     }},
    // An entry without its attribute list, then a proper end.
    {"bad-entry",
     [](Session& s, ber_int_t id) {
       BerElement* ber = ber_alloc_t(LBER_USE_DER);
       ber_printf(ber, "{it{s}}", id, LDAP_RES_SEARCH_ENTRY, "cn=broken");
       s.Send(ber);
       s.Entries(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
       return true;
     }},
    {"referral",
     [](Session& s, ber_int_t id) {
       s.Entry(id, kEntries[0]);
       s.Reference(id);
       s.Entry(id, kEntries[1]);
       s.Reference(id);
       s.Result(id, LDAP_RES_SEARCH_RESULT, LDAP_SUCCESS, "");
       return true;
     }},
};

void Serve(int fd, const SearchAnswer& answer, const char* password) {
  Session s(fd);
  for (;;) {
    ber_int_t msgid = 0;
    ber_tag_t op = LBER_DEFAULT;
    std::string fields, pw;
    if (!s.Read(msgid, op, fields, pw)) return;
    switch (op) {
      case LDAP_REQ_BIND:
        Event("bind " + std::to_string(msgid) + " " + fields);
        if (password != nullptr && pw != password) {
          s.Result(msgid, LDAP_RES_BIND, LDAP_INVALID_CREDENTIALS, "bad password");
        } else {
          s.Result(msgid, LDAP_RES_BIND, LDAP_SUCCESS, "");
          if (!answer) return;  // close-after-bind: drop the idle connection
        }
        break;
      case LDAP_REQ_SEARCH:
        Event("search " + std::to_string(msgid) + " " + fields);
        if (!answer(s, msgid)) return;
        break;
      case LDAP_REQ_UNBIND:
        Event("unbind " + std::to_string(msgid));
        return;
      default:
        Event("request " + std::to_string(op));
        return;
    }
  }
}

int Usage() {
  std::string text = "usage: fakeldap [--addr A] [--password P] MODE\nmodes:";
  for (const auto& m : kModes) text += " " + m.first;
  (void)std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* addr = "127.0.0.1";
  const char* password = nullptr;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--addr") == 0) {
      addr = argv[i + 1];
    } else if (std::strcmp(argv[i], "--password") == 0) {
      password = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (i + 1 != argc || kModes.count(argv[i]) == 0) return Usage();
  const SearchAnswer& answer = kModes.at(argv[i]);
  (void)signal(SIGPIPE, SIG_IGN);  // a client that went away ends its session, not us

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(389);
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1 ||
      bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd, 8) != 0) {
    std::perror("fakeldap: listen");
    return 1;
  }
  Event("ready");
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd, answer, password);
  }
}

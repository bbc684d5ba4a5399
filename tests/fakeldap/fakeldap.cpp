// A directory server that misbehaves on purpose, for the failures a real
// slapd will not produce on demand. It accepts connections one after another
// on port 389, answers the bind, and answers each search as its mode says.
//
//   fakeldap [--addr A] [--password P] [--seed N] [--trickle-ms N]
//            [--value-bytes N] MODE
//
// With --password, a bind with any other password gets code 49. On standard
// output it reports, one line each and as they happen: "ready" once it
// listens; "bind MSGID VERSION DN", "search MSGID base=... scope=..." (with
// " controls=OID[!][=HEX],..." when the request carries controls: "!" for a
// critical one, then its value), "unbind MSGID", "extended MSGID" for the
// requests it reads; "silent" when it stops answering; and "closed" each time
// it has closed a connection, so a test can wait for an event instead of
// sleeping.
//
// The modes live in answers.cpp (answers of a fixed shape, broken or not),
// random.cpp (seeded ones, with what they report) and slow.cpp (peers that
// go quiet or nearly); the messages they send in wire.cpp.
#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fakeldap/session.hpp"
#include "tests/fakeldap/wire.hpp"

namespace tarvik::fakeldap {
namespace {

// Every mode, by name.
const Modes& AllModes() {
  static const Modes kAll = [] {
    Modes m = FixedModes();
    m.merge(RandomModes());
    m.merge(SlowModes());
    return m;
  }();
  return kAll;
}

void Serve(int fd, const Mode& mode, const char* password) {
  Session s(fd);
  if (mode.start != nullptr) mode.start();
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
        } else if (mode.bind) {
          if (!mode.bind(s, msgid)) return;
        } else {
          s.Result(msgid, LDAP_RES_BIND, LDAP_SUCCESS, "");
          if (!mode.search) return;  // close-after-bind: drop the idle connection
        }
        break;
      case LDAP_REQ_SEARCH:
        Event("search " + std::to_string(msgid) + " " + fields);
        if (!mode.search(s, msgid)) return;
        break;
      case LDAP_REQ_UNBIND:
        Event("unbind " + std::to_string(msgid));
        return;
      case LDAP_REQ_EXTENDED:
        Event("extended " + std::to_string(msgid));
        if (!mode.extended) {
          s.Result(msgid, LDAP_RES_EXTENDED, LDAP_PROTOCOL_ERROR, "unsupported extended operation");
          break;
        }
        if (!mode.extended(s, msgid)) return;
        break;
      default:
        Event("request " + std::to_string(op));
        return;
    }
  }
}

int Usage() {
  std::string text =
      "usage: fakeldap [--addr A] [--password P] [--seed N] [--trickle-ms N] [--value-bytes N] "
      "MODE\nmodes:";
  for (const auto& m : AllModes()) text += " " + m.first;
  (void)std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

}  // namespace
}  // namespace tarvik::fakeldap

int main(int argc, char** argv) {
  using namespace tarvik::fakeldap;
  const char* addr = "127.0.0.1";
  const char* password = nullptr;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--addr") == 0) {
      addr = argv[i + 1];
    } else if (std::strcmp(argv[i], "--password") == 0) {
      password = argv[i + 1];
    } else if (std::strcmp(argv[i], "--trickle-ms") == 0) {
      g_settings.trickle_ms = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      g_settings.seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--value-bytes") == 0) {
      g_settings.value_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (i + 1 != argc || AllModes().count(argv[i]) == 0) return Usage();
  const Mode& mode = AllModes().at(argv[i]);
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
    if (fd < 0) continue;
    // Each response goes out as it is written: otherwise Nagle's algorithm
    // holds every second one back for the client's delayed acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd, mode, password);
  }
}

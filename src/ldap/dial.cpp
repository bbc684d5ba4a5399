// Dialling the directory: name resolution and a bounded connect to each
// address in turn.
#include "ldap/dial.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/ascii.hpp"
#include "base/oserr.hpp"
#include "ldap/internal.hpp"

namespace tarvik::ldap {

namespace {

// Connects one address before the deadline; returns the socket or -1 with
// errno set.
int ConnectAddress(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so that connect returns at once and the poll below can hold it to the deadline.
  int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return -1;
  int rc = connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      // Worked out again on each round, so an interrupted poll does not start the time afresh.
      // Rounding up keeps the last fraction of a millisecond from becoming 0, which would read as
      // a timeout too early.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        break;
      }
      rc = poll(&p, 1, static_cast<int>(left.count()));
      if (rc > 0) {
        // A writable socket says only that the attempt has ended; SO_ERROR holds how it ended.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        rc = soerr == 0 ? 0 : -1;
        errno = soerr;
        break;
      }
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
        break;
      }
      if (errno != EINTR) break;
    }
  }
  if (rc != 0) {
    // close may set errno itself, and the caller reads it to say why.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // libldap expects a blocking socket, as it leaves its own.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Without this a small request could be held back until the peer acknowledges the one before it.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

Result<int> Dial(const std::string& host, int port) {
  // One deadline for all the addresses, taken before the name is resolved, so a slow lookup leaves
  // less time for connecting.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  const std::string name = host.empty() ? "localhost" : host;
  const std::string where = "cannot connect to " + name + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    // errno means something only under EAI_SYSTEM; other codes have their own text.
    std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : ascii::LowerFirst(gai_strerror(rc));
    Failure unresolved = CodeError(kNetworkError, where + ": cannot resolve the name: " + why);
    unresolved.kind = Failure::Kind::kUnresolved;
    return unresolved;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(list, freeaddrinfo);
  std::string last;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = ConnectAddress(*ai, deadline);
    if (fd >= 0) return fd;
    // Saved before getnameinfo, which may change errno.
    int err = errno;
    // The "?" stays when getnameinfo cannot give the address.
    char addr[NI_MAXHOST] = "?";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, addr, sizeof addr, nullptr, 0, NI_NUMERICHOST);
    std::string why = err == ETIMEDOUT ? "no answer within " +
                                             std::to_string(kConnectTimeout.count()) + " seconds"
                                       : ErrnoText(err);
    // Starts over for each address, so the failure tells of the last one tried.
    last = where;
    if (name != addr) last.append(" (").append(addr).append(")");
    last.append(": ").append(why);
    if (err == ETIMEDOUT) break;  // the time is used up for every other address too
  }
  Failure unreachable = CodeError(kNetworkError, last);
  unreachable.kind = Failure::Kind::kUnreachable;
  return unreachable;
}

}  // namespace tarvik::ldap

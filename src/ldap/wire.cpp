// The bounded read/write layer (wire.hpp): liblber's Sockbuf_IO entry
// points over one Wire.
#include "ldap/wire.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tarvik::ldap {

// The two tables are static and shared by every connection, so they hold no state: the Wire itself
// travels as the last argument, which Setup stores in sbiod_pvt and the read and write entry
// points take back from there.
void Wire::Attach(Sockbuf* sb) {
  // The read bound at the transport level, under TLS; the walk and the wipe
  // at the application level, above it, where messages are in clear.
  static Sockbuf_IO transport = {Setup, Remove, CtrlBuffered, ReadBounded, Write, nullptr};
  static Sockbuf_IO application = {Setup, Remove, Ctrl, ReadWalked, WriteWiping, nullptr};
  ber_sockbuf_add_io(sb, &transport, LBER_SBIOD_LEVEL_TRANSPORT, this);
  ber_sockbuf_add_io(sb, &application, LBER_SBIOD_LEVEL_APPLICATION, this);
}

int Wire::Setup(Sockbuf_IO_Desc* sbiod, void* arg) {
  sbiod->sbiod_pvt = arg;
  return 0;
}

int Wire::Remove(Sockbuf_IO_Desc* sbiod) {
  sbiod->sbiod_pvt = nullptr;
  return 0;
}

int Wire::Ctrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

// Without this answer a caller could poll an idle socket while whole messages sit in ahead_. Once
// the buffer is empty, the question goes to the layer below.
int Wire::CtrlBuffered(Sockbuf_IO_Desc* sbiod, int opt, void* arg) {
  const Wire& w = *static_cast<const Wire*>(sbiod->sbiod_pvt);
  if (opt == LBER_SB_OPT_DATA_READY && w.Buffered()) return 1;
  return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

ber_slen_t Wire::Write(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
}

bool Wire::AwaitByte() const {
  for (;;) {
    auto end = Clock::now() + silence_;
    if (deadline_ && *deadline_ < end) end = *deadline_;
    // Rounded up, so that 0.4 ms left polls for 1 ms rather than spinning at 0. A deadline already
    // past gives a negative count, which poll would take as no limit, hence the floor of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc != 0 && !(rc < 0 && errno == EINTR)) return true;  // the read says what happened
    if (rc == 0) return false;
  }
}

bool Wire::HungUp() const {
  pollfd p{fd_, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ber_slen_t Wire::ReadSocket(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  if (!own_wait_ && !AwaitByte()) {
    timed_out_ = true;
    errno = ETIMEDOUT;
    return -1;
  }
  const ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buf, len);
  if (n == 0) closed_ = true;
  if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
  return n;
}

ber_slen_t Wire::ReadBounded(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  Wire& w = *static_cast<Wire*>(sbiod->sbiod_pvt);
  // Only an empty buffer lets a large read go straight to the socket; with bytes still held, that
  // would deliver the stream out of order.
  if (!w.Buffered()) {
    // A read as large as the buffer gains nothing from it.
    if (len >= kReadAhead) return w.ReadSocket(sbiod, buf, len);
    if (!w.ahead_) w.ahead_ = std::make_unique<unsigned char[]>(kReadAhead);
    const ber_slen_t n = w.ReadSocket(sbiod, w.ahead_.get(), kReadAhead);
    if (n <= 0) return n;
    w.next_ = 0;
    w.end_ = static_cast<std::size_t>(n);
  }
  // May give less than len. With 24 bytes held and 8 asked for, next_ moves from 0 to 8 and
  // Buffered stays true until it reaches 24.
  const std::size_t take = std::min<std::size_t>(len, w.end_ - w.next_);
  std::memcpy(buf, w.ahead_.get() + w.next_, take);
  w.next_ += take;
  return static_cast<ber_slen_t>(take);
}

ber_slen_t Wire::ReadWalked(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  Wire& w = *static_cast<Wire*>(sbiod->sbiod_pvt);
  if (w.refused_) {
    errno = EMSGSIZE;
    return -1;
  }
  const ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buf, len);
  if (n <= 0) return n;
  // If 100 bytes arrive and the refused message starts at byte 40, this read returns 40 and the
  // next one fails. If it started in an earlier read, before is 0 and this read fails at once,
  // since returning 0 would pass for the peer's close.
  const std::size_t before =
      w.walk_.Feed(static_cast<const unsigned char*>(buf), static_cast<std::size_t>(n));
  if (w.walk_.Refusal().empty()) return n;
  // The messages before the refused one are libldap's; the next read fails.
  w.refused_ = true;
  if (before > 0) return static_cast<ber_slen_t>(before);
  errno = EMSGSIZE;
  return -1;
}

ber_slen_t Wire::WriteWiping(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len) {
  const Wire& w = *static_cast<const Wire*>(sbiod->sbiod_pvt);
  const ber_slen_t n = LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
  // Only the n bytes taken are cleared; after a short write the rest is still to be sent.
  if (n > 0 && w.wipe_sent_) explicit_bzero(buf, static_cast<std::size_t>(n));
  return n;
}

Wire::NonBlocking::NonBlocking(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
  if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
}

// Does nothing if the flags could not be read, as the constructor then changed nothing.
Wire::NonBlocking::~NonBlocking() {
  if (flags_ >= 0) fcntl(fd_, F_SETFL, flags_);
}

}  // namespace tarvik::ldap

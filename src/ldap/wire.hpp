// The bounded read/write layer: what libldap reads and writes on a
// connection passes two liblber Sockbuf_IO layers that share one Wire.
//
// Under everything libldap reads (TLS included), the read layer reads ahead,
// notes whether the peer has closed the stream, counts the bytes that
// arrive, and bounds every read that would wait. liblber reads a message's
// header and then its body, and libldap polls the socket before each
// message, so a search of a million entries of a few hundred bytes would
// cost several million system calls; read ahead, they come many entries to
// a read, and what is held counts as data ready, which libldap takes before
// it polls. libldap reports the peer's close and a whole BER element that is
// not an LDAP message alike, as LDAP_SERVER_DOWN with errno 0; PeerClosed
// tells them apart. The count is what tells silence from a slow answer.
//
// libldap makes the socket blocking as soon as the TLS handshake's first
// bytes are readable, and GnuTLS then reads with no limit of its own. So,
// unless the reader waits itself (an OwnWait scope, as the wait for
// responses has), a read first waits for a byte for at most the silence
// bound, or until the deadline when one is set (a Deadline scope, as the
// handshake has), and fails with ETIMEDOUT after that, which TimedOut then
// reports.
//
// Above everything libldap reads and writes (TLS included), where messages
// are in clear, the other layer walks what is read (walk.hpp), counting and
// capping what each message holds before libldap decodes any of it; a
// message past a cap fails the read that brings it, and Refusal says why.
// It also wipes each byte of a request once it has been sent while a Wiping
// scope lasts: libldap keeps the bind request, password and all, until its
// answer and frees it without clearing it.
//
// Private to src/ldap.
#pragma once

#include <lber.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ldap/walk.hpp"

namespace tarvik::ldap {

class Wire {
 public:
  using Clock = std::chrono::steady_clock;

  // fd is the connection's socket; silence is how long a read may wait for
  // a byte.
  Wire(int fd, std::chrono::milliseconds silence) : fd_(fd), silence_(silence) {}
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Puts both layers on sb, which must not outlive this Wire.
  void Attach(Sockbuf* sb);

  // Whether a read has found the stream closed by the peer.
  bool PeerClosed() const { return closed_; }
  // How many bytes have been read.
  std::uint64_t BytesRead() const { return bytes_; }
  // Whether a read has given up after its bound.
  bool TimedOut() const { return timed_out_; }
  int Fd() const { return fd_; }
  // Whether the socket itself reports that the peer has hung up (closed its
  // end, or reset the connection), without reading anything.
  bool HungUp() const;
  // Whether bytes read ahead wait to be taken.
  bool Buffered() const { return next_ != end_; }
  // From now on, a message under any other number than msgid answers no
  // request.
  void AwaitAnswerTo(int msgid) { walk_.Await(msgid); }
  // Why a message was refused, "" until one is.
  const std::string& Refusal() const { return walk_.Refusal(); }
  // The failure that the refused message reports, when it is a result
  // refused for its long diagnostic message (walk.hpp).
  const std::optional<CutResult>& Cut() const { return walk_.Cut(); }

  // For its scope, each byte written is wiped once it has been sent. Armed
  // for the bind alone, until its answer (a write cut short goes on while the
  // answer is awaited).
  class Wiping {
   public:
    explicit Wiping(Wire& w) : w_(w) { w_.wipe_sent_ = true; }
    ~Wiping() { w_.wipe_sent_ = false; }
    Wiping(const Wiping&) = delete;
    Wiping& operator=(const Wiping&) = delete;

   private:
    Wire& w_;
  };

  // For its scope, reads are bounded by deadline as well as by the silence
  // bound.
  class Deadline {
   public:
    Deadline(Wire& w, Clock::time_point deadline) : w_(w) { w_.deadline_ = deadline; }
    ~Deadline() { w_.deadline_.reset(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

   private:
    Wire& w_;
  };

  // The socket made non-blocking for the scope: libldap then only takes
  // what has arrived.
  class NonBlocking {
   public:
    explicit NonBlocking(int fd);
    ~NonBlocking();
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

   private:
    int fd_;
    int flags_;
  };

  // Non-blocking, and the waiting left to the caller's own poll: reads do
  // not wait for the scope. Held for a whole request and its answer, so that
  // the descriptor's flags change twice a request, not a message.
  class OwnWait {
   public:
    explicit OwnWait(Wire& w) : w_(w), non_blocking_(w.fd_) { w_.own_wait_ = true; }
    ~OwnWait() { w_.own_wait_ = false; }
    OwnWait(const OwnWait&) = delete;
    OwnWait& operator=(const OwnWait&) = delete;

   private:
    Wire& w_;
    NonBlocking non_blocking_;
  };

 private:
  // The layers' entry points, for liblber.
  static int Setup(Sockbuf_IO_Desc* sbiod, void* arg);
  static int Remove(Sockbuf_IO_Desc* sbiod);
  static int Ctrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg);
  static int CtrlBuffered(Sockbuf_IO_Desc* sbiod, int opt, void* arg);
  static ber_slen_t Write(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len);
  static ber_slen_t ReadBounded(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len);
  static ber_slen_t ReadWalked(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len);
  static ber_slen_t WriteWiping(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len);

  // Whether a byte (or the peer's close) arrived within the bound.
  bool AwaitByte() const;
  // Reads from the socket into buf (the read-ahead buffer, or a caller's
  // buffer at least as large), bounded as above.
  ber_slen_t ReadSocket(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len);

  // How much is read ahead at most: many entries, and a TLS record whole.
  static constexpr std::size_t kReadAhead = std::size_t{64} << 10;

  int fd_;
  std::chrono::milliseconds silence_;
  std::optional<Clock::time_point> deadline_;
  bool own_wait_ = false;
  bool wipe_sent_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
  std::uint64_t bytes_ = 0;
  MessageWalk walk_;
  bool refused_ = false;                    // a read has failed on a message refused
  std::unique_ptr<unsigned char[]> ahead_;  // kReadAhead bytes, once a read needs them
  std::size_t next_ = 0;                    // ahead_[next_, end_) is still to be taken
  std::size_t end_ = 0;
};

}  // namespace tarvik::ldap

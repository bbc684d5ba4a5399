#include "ldap/wire.hpp"

#include <gtest/gtest.h>
#include <lber.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tarvik::ldap {
namespace {

using std::chrono::milliseconds;

// One end of a socket pair with liblber's stream layer and the Wire on it,
// as libldap's connection has them; the other end plays the server.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    sb_ = ber_sockbuf_alloc();
    // The descriptor layer goes at the bottom, where the Wire's transport layer passes its reads
    // on to.
    ber_sockbuf_add_io(sb_, &ber_sockbuf_io_fd, LBER_SBIOD_LEVEL_PROVIDER, &fds_[0]);
    wire_ = std::make_unique<Wire>(fds_[0], kSilence);
    wire_->Attach(sb_);
  }
  void TearDown() override {
    // The Sockbuf goes first, while the Wire its layers point to is still alive; wire_ is
    // destroyed only with the fixture.
    ber_sockbuf_free(sb_);  // closes fds_[0]
    if (fds_[1] >= 0) close(fds_[1]);
  }

  // What liblber makes of the next element: its tag, or LBER_DEFAULT with
  // errno.
  ber_tag_t Next() {
    const std::unique_ptr<BerElement, void (*)(BerElement*)> ber(
        ber_alloc_t(0), [](BerElement* b) { ber_free(b, 1); });
    ber_len_t len = 0;
    // Cleared so that a value left by an earlier call is not taken for this one's.
    errno = 0;
    return ber_get_next(sb_, &len, ber.get());
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Ten times the 20 ms deadline used below, so a test can tell which of the two bounds ended a
  // wait.
  static constexpr milliseconds kSilence{200};
  int fds_[2] = {-1, -1};
  Sockbuf* sb_ = nullptr;
  std::unique_ptr<Wire> wire_;
};

// SEQUENCE { INTEGER 5 }
const std::string kElement("\x30\x03\x02\x01\x05", 5);

TEST_F(WireTest, CountsWhatArrivesAndNotesTheClose) {
  Send(kElement);
  EXPECT_EQ(Next(), 0x30U);
  EXPECT_EQ(wire_->BytesRead(), 5U);
  EXPECT_FALSE(wire_->PeerClosed());
  EXPECT_FALSE(wire_->HungUp());
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_TRUE(wire_->HungUp());  // before anything is read
  // HungUp left the flag alone; it takes this read, which returns 0, to set PeerClosed.
  EXPECT_EQ(Next(), LBER_DEFAULT);
  EXPECT_TRUE(wire_->PeerClosed());
  EXPECT_FALSE(wire_->TimedOut());
}

TEST_F(WireTest, AReadWaitsAtMostTheSilenceBound) {
  // The header promises three content bytes and one comes, so liblber must read again, and that
  // read finds nothing.
  Send(kElement.substr(0, 3));  // an element cut short, then nothing
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Next(), LBER_DEFAULT);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kSilence);
  EXPECT_TRUE(wire_->TimedOut());
  EXPECT_EQ(wire_->BytesRead(), 3U);
  EXPECT_FALSE(wire_->PeerClosed());
}

TEST_F(WireTest, ADeadlineCutsTheWaitShorter) {
  const auto start = std::chrono::steady_clock::now();
  {
    const Wire::Deadline deadline(*wire_, start + milliseconds(20));
    EXPECT_EQ(Next(), LBER_DEFAULT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSilence);
  EXPECT_TRUE(wire_->TimedOut());
}

TEST_F(WireTest, UnderOwnWaitAReadTakesOnlyWhatHasArrived) {
  const Wire::OwnWait scope(*wire_);
  EXPECT_EQ(Next(), LBER_DEFAULT);
  // The read skips the Wire's wait and meets a non-blocking socket, so it fails at once and is not
  // counted as a timeout.
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(wire_->TimedOut());
}

// SEQUENCE { INTEGER 5, OCTET STRING "abc" }: liblber reads up to 8 bytes
// of an element's header at once, so that elements which follow one another
// in a stream are at least that long, as LDAP messages are.
const std::string kMessage(
    "\x30\x08\x02\x01\x05\x04\x03"
    "abc",
    10);

// Bytes read ahead are data ready, taken before the socket is read again,
// and before its close is seen.
TEST_F(WireTest, WhatIsReadAheadComesFirst) {
  const Wire::OwnWait scope(*wire_);
  EXPECT_EQ(ber_sockbuf_ctrl(sb_, LBER_SB_OPT_DATA_READY, nullptr), 0);
  Send(kMessage + kMessage + kMessage.substr(0, 4));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(Next(), 0x30U);  // one read takes all that has arrived
  EXPECT_EQ(wire_->BytesRead(), 24U);
  EXPECT_NE(ber_sockbuf_ctrl(sb_, LBER_SB_OPT_DATA_READY, nullptr), 0);
  EXPECT_EQ(Next(), 0x30U);
  EXPECT_FALSE(wire_->PeerClosed());
  EXPECT_EQ(Next(), LBER_DEFAULT);  // the start of the third, then the close
  EXPECT_TRUE(wire_->PeerClosed());
  EXPECT_EQ(ber_sockbuf_ctrl(sb_, LBER_SB_OPT_DATA_READY, nullptr), 0);
}

// A message larger than the buffer: its first bytes come read ahead, the
// rest straight from the socket, in order.
TEST_F(WireTest, AMessageLargerThanTheBufferArrivesWhole) {
  const std::size_t length = std::size_t{200} << 10;
  std::string value;
  for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
  auto head = [](char tag, std::size_t n) {
    return std::string{tag, '\x83', static_cast<char>(n >> 16), static_cast<char>((n >> 8) & 0xff),
                       static_cast<char>(n & 0xff)};
  };
  const std::string message = head('\x30', length + 5) + head('\x04', length) + value;
  std::thread server([&] { Send(message + kMessage); });
  const std::unique_ptr<BerElement, void (*)(BerElement*)> ber(
      ber_alloc_t(0), [](BerElement* b) { ber_free(b, 1); });
  // As libldap does, read on while liblber has only part of it.
  ber_len_t len = 0;
  ber_tag_t tag = LBER_DEFAULT;
  do {
    errno = 0;
    tag = ber_get_next(sb_, &len, ber.get());
  } while (tag == LBER_DEFAULT && errno == EWOULDBLOCK);
  EXPECT_EQ(tag, 0x30U);
  server.join();
  berval* got = nullptr;
  ASSERT_NE(ber_scanf(ber.get(), "O", &got), LBER_ERROR);
  EXPECT_TRUE(std::string(got->bv_val, got->bv_len) == value);
  ber_bvfree(got);
  EXPECT_EQ(Next(), 0x30U);
  EXPECT_EQ(wire_->BytesRead(), message.size() + kMessage.size());
}

TEST_F(WireTest, WipingClearsWhatWasSentAndOnlyThen) {
  for (const bool wiping : {false, true}) {
    SCOPED_TRACE(wiping ? "wiping" : "not wiping");
    const std::unique_ptr<BerElement, void (*)(BerElement*)> ber(
        ber_alloc_t(0), [](BerElement* b) { ber_free(b, 1); });
    ASSERT_NE(ber_printf(ber.get(), "{s}", "secret"), -1);
    berval sent{};
    ASSERT_EQ(ber_flatten2(ber.get(), &sent, 0), 0);  // a view of the buffer
    // A copy, because sent points into the very buffer that is to be wiped.
    const std::string before(sent.bv_val, sent.bv_len);
    if (wiping) {
      const Wire::Wiping wipe(*wire_);
      // FREE_NEVER keeps the buffer after the flush, so that it can still be inspected through
      // sent.
      ASSERT_EQ(ber_flush2(sb_, ber.get(), LBER_FLUSH_FREE_NEVER), 0);
    } else {
      ASSERT_EQ(ber_flush2(sb_, ber.get(), LBER_FLUSH_FREE_NEVER), 0);
    }
    std::string received(before.size(), '\0');
    // The far end must get all 10 bytes (two headers of 2 and the 6 of the string) intact, which
    // shows that the wipe came after the send. Reading them also empties the socket for the next
    // round.
    ASSERT_EQ(read(fds_[1], received.data(), received.size()),
              static_cast<ssize_t>(received.size()));
    EXPECT_EQ(received, before);
    EXPECT_EQ(std::string(sent.bv_val, sent.bv_len),
              wiping ? std::string(before.size(), '\0') : before);
  }
}

}  // namespace
}  // namespace tarvik::ldap

/*
 * Checks descriptor ownership and whole-text writing against real kernel objects: /dev/null, pipes
 * and /dev/full. Where a pipe has a reader, Drain collects on its own thread while the test
 * writes; the test then closes the write end, joins the thread and only after that looks at the
 * collected text. Failures are compared by their full text, so rewording a message breaks these
 * tests.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

#include "base/sigpipe.hpp"

namespace tarvik {
namespace {

// Asks about the number alone, so the answer holds only until another open takes that number
// again.
bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesOnEveryWayOut) {
  int number = -1;
  {
    const Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    number = fd.Get();
    ASSERT_TRUE(IsOpen(number));
  }
  EXPECT_FALSE(IsOpen(number));

  Fd held(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int first = held.Get();
  // The new descriptor is opened before the old one is closed, so their numbers differ and first
  // can be seen to be closed.
  held.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(held.Close(), 0);
  EXPECT_EQ(held.Get(), -1);
  EXPECT_EQ(held.Close(), 0);
}

// A reader of fd until its end, into got, on a thread of its own.
std::thread Drain(int fd, std::string& got) {
  return std::thread([fd, &got] {
    std::array<char, 1000> buf{};
    ssize_t n = 0;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
  });
}

// A text many times a pipe's capacity reaches the reader whole and in order,
// however the pipe takes it in parts.
TEST(WriteAll, WritesATextLargerThanThePipeInParts) {
  std::array<int, 2> p{};
  ASSERT_EQ(pipe2(p.data(), O_CLOEXEC), 0);
  Fd read_end(p[0]);
  Fd write_end(p[1]);
  std::string text;
  for (int i = 0; text.size() < (std::size_t{4} << 20); ++i) text += std::to_string(i) + '\n';
  std::string got;
  std::thread reader = Drain(read_end.Get(), got);
  const Result<void> w = WriteAll(write_end.Get(), text, "the pipe");
  // Drain ends only when read returns 0, which needs the last write end closed; without this, join
  // would wait forever.
  write_end.Reset();
  reader.join();
  EXPECT_EQ(w.Fault().text, "");
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size();
}

// A pipe that nobody reads, full: the bounded writer gives up after its
// bound, and one with a reader is written whole, in pieces.
TEST(WriteAllWithin, WaitsAtMostTheBoundForAReader) {
  std::array<int, 2> p{};
  // Non-blocking, so that the filling loop below ends with a failed write once the pipe is full
  // instead of hanging.
  ASSERT_EQ(pipe2(p.data(), O_CLOEXEC | O_NONBLOCK), 0);
  Fd read_end(p[0]);
  Fd write_end(p[1]);
  const std::string chunk(4096, 'x');
  std::string filled;
  while (write(write_end.Get(), chunk.data(), chunk.size()) > 0) filled += chunk;
  // Clears O_NONBLOCK: a plain write would now block on the full pipe, so only the bound can end
  // the call.
  ASSERT_EQ(fcntl(write_end.Get(), F_SETFL, 0), 0);
  EXPECT_EQ(WriteAllWithin(write_end.Get(), "{}\n", "/dev/stdout", std::chrono::milliseconds(200))
                .Fault()
                .text,
            "write /dev/stdout: not read within 200 milliseconds");

  // The read end must block too, or Drain would take an empty pipe for the end of the text.
  ASSERT_EQ(fcntl(read_end.Get(), F_SETFL, 0), 0);
  std::string text;
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) text += std::to_string(i) + '\n';
  std::string got;
  std::thread reader = Drain(read_end.Get(), got);
  const Result<void> w =
      WriteAllWithin(write_end.Get(), text, "the pipe", std::chrono::seconds(120));
  write_end.Reset();
  reader.join();
  EXPECT_EQ(w.Fault().text, "");
  EXPECT_EQ(got.size(), filled.size() + text.size());
  EXPECT_TRUE(got == filled + text);
}

TEST(WriteAll, NamesWhatItCouldNotWrite) {
  std::array<int, 2> p{};
  ASSERT_EQ(pipe2(p.data(), O_CLOEXEC), 0);
  Fd write_end(p[1]);
  // With no read end left, a write fails with EPIPE and raises SIGPIPE, which has to be blocked
  // for the process to survive.
  close(p[0]);
  {
    const SigpipeBlock no_sigpipe;
    EXPECT_EQ(WriteAll(write_end.Get(), "x", "/dev/stdout").Fault().text,
              "write /dev/stdout: broken pipe");
  }
  const Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  EXPECT_EQ(WriteAll(full.Get(), "x", "/dev/full").Fault().text,
            "write /dev/full: no space left on device");
  // An empty text needs no write, so even a full device gives success.
  EXPECT_TRUE(WriteAll(full.Get(), "", "/dev/full").Ok());
}

}  // namespace
}  // namespace tarvik

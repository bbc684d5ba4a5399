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
  held.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(held.Close(), 0);
  EXPECT_EQ(held.Get(), -1);
  EXPECT_EQ(held.Close(), 0);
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
  std::thread reader([&] {
    std::array<char, 1000> buf{};
    ssize_t n = 0;
    while ((n = read(read_end.Get(), buf.data(), buf.size())) > 0) {
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
  });
  const Result<void> w = WriteAll(write_end.Get(), text, "the pipe");
  write_end.Reset();
  reader.join();
  EXPECT_EQ(w.Fault().text, "");
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size();
}

TEST(WriteAll, NamesWhatItCouldNotWrite) {
  std::array<int, 2> p{};
  ASSERT_EQ(pipe2(p.data(), O_CLOEXEC), 0);
  Fd write_end(p[1]);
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
  EXPECT_TRUE(WriteAll(full.Get(), "", "/dev/full").Ok());
}

}  // namespace
}  // namespace tarvik

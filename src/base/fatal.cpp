#include "base/fatal.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <new>

#include "base/ascii.hpp"
#include "base/result.hpp"
#include "base/sigpipe.hpp"

namespace tarvik {
namespace {

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Appends c as the two or four characters that stand for it.
template <class Out>
void AppendEscaped(char c, Out&& out) {
  switch (c) {
    case '\n':
      out("\\n");
      return;
    case '\r':
      out("\\r");
      return;
    case '\t':
      out("\\t");
      return;
    default: {
      const auto u = static_cast<unsigned char>(c);
      const std::array<char, 4> esc = {'\\', 'x', ascii::kHexDigits[u >> 4],
                                       ascii::kHexDigits[u & 0xf]};
      out(std::string_view(esc.data(), esc.size()));
    }
  }
}

// The message as it goes into the line: control characters escaped, so that
// a text from outside (a server's diagnostic message, a tool's output) can
// neither break the line nor start one that looks like a record.
template <class Out>
void AppendMessage(std::string_view msg, Out&& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < msg.size(); ++i) {
    if (!IsControl(msg[i])) continue;
    out(msg.substr(start, i - start));
    AppendEscaped(msg[i], out);
    start = i + 1;
  }
  out(msg.substr(start));
}

// A line as long as the one written when memory has run out may be.
using LineBuffer = std::array<char, 1024>;

// The local date and time that starts every line, "YYYY/MM/DD HH:MM:SS ",
// written into buf without allocating; returns its length.
std::size_t PutPrefix(LineBuffer& buf) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::strftime(buf.data(), buf.size(), "%Y/%m/%d %H:%M:%S ", &local);
}

// What PutPrefix writes, a digit standing for each 'd'.
constexpr std::string_view kPrefixShape = "dddd/dd/dd dd:dd:dd ";

// The line without any allocation, for when memory has run out: what does
// not fit the buffer is left out.
void WriteLineInPlace(std::string_view msg) {
  LineBuffer buf{};
  std::size_t n = PutPrefix(buf);
  const auto put = [&](std::string_view s) {
    const std::size_t k = std::min(s.size(), buf.size() - 1 - n);
    std::copy_n(s.data(), k, buf.data() + n);
    n += k;
  };
  AppendMessage(msg, put);
  buf[n++] = '\n';
  WriteStderr(std::string_view(buf.data(), n));
}

}  // namespace

void WriteStderr(std::string_view text) {
  // A closed pipe there cannot be reported either, and it must not turn a
  // run's exit status into death by SIGPIPE.
  const SigpipeBlock no_sigpipe;
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

std::string LogPrefix() {
  LineBuffer buf{};
  return std::string(buf.data(), PutPrefix(buf));
}

std::optional<std::string_view> LoggedMessage(std::string_view line) {
  if (line.size() < kPrefixShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefixShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    const bool fits = kPrefixShape[i] == 'd' ? digit : line[i] == kPrefixShape[i];
    if (!fits) return std::nullopt;
  }
  return line.substr(kPrefixShape.size());
}

std::string EscapeControls(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  AppendMessage(msg, [&](std::string_view s) { out.append(s); });
  return out;
}

void LogLine(std::string_view msg) {
  // A line feed that ends the message is the line's own end.
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  try {
    std::string line = LogPrefix();
    line.reserve(line.size() + msg.size() + 1);
    AppendMessage(msg, [&](std::string_view s) { line.append(s); });
    line.push_back('\n');
    WriteStderr(line);
  } catch (const std::bad_alloc&) {
    WriteLineInPlace(msg);
  }
}

void Fatal(std::string_view msg) {
  LogLine(msg);
  _exit(kFatalStatus);
}

void DieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(sig);
  _exit(128 + sig);
}

void ValueOfFailure(const Failure& failure) {
  Fatal("internal error: the value of a failure was asked for: " + failure.text);
}

}  // namespace tarvik

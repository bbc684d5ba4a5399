/*
 * Runs a check in a forked child and carries its item back through a pipe, so that a blocked call
 * costs the caller no more than the item's time. The parent collects bytes until end of file or
 * the deadline, kills a late child, reaps it and decodes the text. If no pipe or child can be had,
 * the check runs in the caller, without that limit.
 */
#include "companion/checkitem.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.hpp"
#include "base/limits.hpp"

namespace tarvik {
namespace {

// --- Items checked in a child of their own, so that each ends in time ---

// An item's fields, each as its length, a colon and its bytes.
std::string Encoded(const CheckItem& item) {
  std::string out(item.ok ? "1" : "0");
  // The lengths let a field hold colons or newlines: a passing item "a b" becomes "13:a b0:0:",
  // where the leading 1 is ok.
  for (const std::string* field : {&item.what, &item.why, &item.fix}) {
    out += std::to_string(field->size()) + ":" + *field;
  }
  return out;
}

std::optional<CheckItem> Decoded(std::string_view in) {
  if (in.empty()) return std::nullopt;
  CheckItem item;
  item.ok = in[0] == '1';
  in.remove_prefix(1);
  for (std::string* field : {&item.what, &item.why, &item.fix}) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t n = 0;
    for (const char c : in.substr(0, colon)) n = n * 10 + static_cast<std::size_t>(c - '0');
    // colon is below in.size(), so the subtraction cannot wrap; a text cut short is refused here.
    if (n > in.size() - colon - 1) return std::nullopt;
    *field = std::string(in.substr(colon + 1, n));
    in.remove_prefix(colon + 1 + n);
  }
  return item;
}

}  // namespace

CheckItem Within(const std::function<CheckItem()>& check, CheckItem late) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return check();
  Fd in(fds[0]);
  Fd out(fds[1]);
  const pid_t pid = fork();
  if (pid < 0) return check();
  if (pid == 0) {
    in.Reset();
    try {
      (void)WriteAll(out.Get(), Encoded(check()), "the check's pipe");
    } catch (...) {
      _exit(1);
    }
    // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
    // buffers.
    _exit(0);
  }
  // While the parent held this end, read would never see end of file.
  out.Reset();
  const auto deadline = std::chrono::steady_clock::now() + ItemTime();
  std::string got;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{in.Get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = read(in.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Must precede waitpid, which would otherwise wait for the blocked child.
  if (!ended) kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return late;
  if (std::optional<CheckItem> item = Decoded(got)) return std::move(*item);
  return Fail(std::move(late.what), "the check of this item ended without an answer",
              std::move(late.fix));
}

CheckItem Pass(std::string what) {
  return CheckItem{std::move(what), true, "", ""};
}

CheckItem Fail(std::string what, std::string why, std::string fix) {
  return CheckItem{std::move(what), false, std::move(why), std::move(fix)};
}

std::chrono::milliseconds ItemTime() {
  return limits::Shortened(kItemTimeVariable, kItemTime);
}

std::string NoAnswer() {
  return "no answer within " + limits::DurationText(ItemTime());
}

}  // namespace tarvik

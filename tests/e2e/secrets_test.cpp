// What the probe keeps of its secret: once the bind is sent, no copy of the
// directory password is left anywhere in its writable memory, over plain
// LDAP and StartTLS, in an hourly and a daily run.
//
// The run is held after the bind while its memory is read: the directory
// holds the first search (slapd's sock overlay hands it to a listener here
// that never answers), or the first tool never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/oserr.hpp"
#include "tests/e2e/run.hpp"
#include "tests/harness/slapd.hpp"
#include "tests/harness/testdir.hpp"
#include "tests/harness/tls.hpp"

namespace tarvik::testing {
namespace {

using std::chrono::steady_clock;

// A bind password of length bytes: distinct from anything else in memory, so
// that a copy of any 16 bytes of it cannot be chance. The directory takes it
// as the root password of the bind identity.
std::string PasswordOf(std::size_t length) {
  const std::string_view letters = "Held4Pa55wordQx7Kz2Rv9Lm3Nb8Tc6Wy1Js0Fd";
  std::string password;
  for (std::size_t i = 0; password.size() < length; ++i) {
    password += letters[(i * 7) % letters.size()];
  }
  return password;
}

std::string RootPassword(const std::string& password) {
  return std::string("rootdn \"") + Slapd::kBindDN + "\"\nrootpw " + password + "\n";
}

// Listens where slapd's sock overlay hands each search over. A base-scope
// search (the harness's readiness check) goes on at once; a subtree search,
// each of the probe's, is held until the object goes.
class SearchStall {
 public:
  explicit SearchStall(std::string path) : path_(std::move(path)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (listener_ < 0 || path_.size() >= sizeof sa.sun_path) throw std::runtime_error("socket");
    std::memcpy(sa.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    serving_ = std::thread([this] { Serve(); });
  }
  ~SearchStall() {
    Release();
    close(listener_);
    unlink(path_.c_str());
  }
  SearchStall(const SearchStall&) = delete;
  SearchStall& operator=(const SearchStall&) = delete;

  const std::string& Path() const { return path_; }
  bool Holding() const { return holding_; }

  // Lets every held search go (slapd fails it), so that slapd can stop.
  void Release() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    for (const int fd : held_) close(fd);
    held_.clear();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\n\n") == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (request.find("\nscope: 2\n") != std::string::npos) {
        held_.push_back(fd);
        holding_ = true;
        continue;
      }
      const std::string go_on = "CONTINUE\n";
      (void)!write(fd, go_on.data(), go_on.size());
      close(fd);
    }
  }

  std::string path_;
  int listener_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holding_{false};
  std::thread serving_;
};

// The probe started as a scheduler would, not waited for.
pid_t StartTarvik(const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {}) {
  const TarvikCommand command = SpawnableTarvik(args, extra_env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.bin.c_str(), &actions, nullptr, command.argv.data(),
                             command.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run tarvik");
  return pid;
}

// Ends the probe (SIGTERM: a running tool is ended with it) and reaps it.
void EndTarvik(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits until held() says the run is held, at most 30 s; false when the
// probe ended first or the time ran out.
template <class Held>
bool WaitUntilHeld(pid_t pid, Held held) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(30);
  while (steady_clock::now() < deadline) {
    if (held()) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Where the password, or any run of at least kWindow of its bytes, lies in
// the writable memory of process pid: "<mapping> +<offset>" for each find.
// Throws Unreadable when the memory cannot be read at all.
constexpr std::size_t kWindow = 16;

struct Unreadable {
  std::string why;
};

std::vector<std::string> CopiesIn(pid_t pid, std::string_view secret) {
#if defined(__SANITIZE_ADDRESS__)
  // Its shadow memory and allocator are writable mappings of terabytes,
  // reserved rather than used: they cannot be read through.
  throw Unreadable{"AddressSanitizer's writable mappings span terabytes"};
#endif
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    throw Unreadable{"cannot open " + proc + "/mem: " + ErrnoText(errno) +
                     " (reading the probe's memory takes root, or ptrace rights over it)"};
  }
  std::ifstream maps(proc + "/maps");
  std::vector<std::string> found;
  std::size_t regions_read = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, name;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.size() < 2 || perms[1] != 'w') continue;
    const std::size_t dash = range.find('-');
    const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    std::string bytes(end - start, '\0');
    const ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (n <= 0) continue;  // a guard page, say
    ++regions_read;
    bytes.resize(static_cast<std::size_t>(n));
    for (std::size_t from = 0; from + kWindow <= secret.size(); ++from) {
      const std::size_t at = bytes.find(secret.substr(from, kWindow));
      if (at != std::string::npos) {
        std::ostringstream where;
        where << (name.empty() ? "[anonymous]" : name) << " +0x" << std::hex << at << " (bytes "
              << std::dec << from << "-" << from + kWindow << " of the password)";
        found.push_back(where.str());
        break;
      }
    }
  }
  close(mem);
  if (regions_read == 0) throw Unreadable{"no writable mapping of " + proc + " could be read"};
  return found;
}

// The reason a test that reads another process's memory cannot run here,
// or nothing.
std::optional<std::string> CannotReadMemory(pid_t pid) {
  try {
    (void)CopiesIn(pid, "0123456789abcdef");
    return std::nullopt;
  } catch (const Unreadable& u) {
    return u.why;
  }
}

TEST(Secrets, TheScanFindsWhatIsThere) {
  // A copy on this process's own heap and stack is found.
  const std::string password = PasswordOf(48);
  const std::string heap = "prefix:" + password + ":suffix";
  char stack[64] = {};
  std::memcpy(stack, password.data() + 8, 32);
  try {
    const std::vector<std::string> found = CopiesIn(getpid(), password);
    EXPECT_GE(found.size(), 2u);
  } catch (const Unreadable& u) {
    GTEST_SKIP() << u.why;
  }
  (void)heap;
  explicit_bzero(stack, sizeof stack);
}

struct HeldRun {
  const char* name;
  bool daily;
  bool tls;
  std::size_t password_length;
};

class HeldAfterTheBind : public ::testing::TestWithParam<HeldRun> {};

TEST_P(HeldAfterTheBind, NoCopyOfThePasswordIsLeft) {
  const HeldRun& run = GetParam();
  TestCerts certs;
  TrustZimbraCa(certs.Pem("ca"));
  const TestDir scratch;
  SearchStall stall(scratch.Path() + "/stall.sock");
  std::vector<std::string> options = {"--stall-searches", stall.Path()};
  if (run.tls) {
    const std::vector<std::string> tls = TlsOptions(certs, "server");
    options.insert(options.end(), tls.begin(), tls.end());
  }
  const std::string password = PasswordOf(run.password_length);
  const Slapd server(Fixture("hourly.ldif"), RootPassword(password), options);
  Keys keys = GoodKeys();
  keys[2].second = password;
  if (run.tls) {
    keys[1].second = kTlsHost;
    keys.emplace_back("ldap_starttls_supported", "1");
  }
  WriteConfig(keys);
  // The first tool of a daily run says it is running, then never ends.
  const std::string marker = "/opt/tool-running";
  std::filesystem::remove(marker);
  WriteFile("/opt/zimbra/bin/morvctl", "#!/bin/sh\n: >" + marker + "\nexec sleep 60\n", 0755);

  const pid_t pid = StartTarvik({run.daily ? "-daily" : "-hourly"});
  // Held searches go before slapd is stopped, so that it can stop.
  const auto end = [&] {
    EndTarvik(pid);
    stall.Release();
  };
  const bool held = WaitUntilHeld(
      pid, [&] { return run.daily ? std::filesystem::exists(marker) : stall.Holding(); });
  if (!held) {
    end();
    FAIL() << "the run was not held after its bind";
  }
  if (const std::optional<std::string> why = CannotReadMemory(pid)) {
    end();
    GTEST_SKIP() << *why;
  }
  std::vector<std::string> copies;
  try {
    copies = CopiesIn(pid, password);
  } catch (const Unreadable& u) {
    ADD_FAILURE() << u.why;
  }
  end();
  for (const std::string& where : copies) ADD_FAILURE() << "the password is at " << where;
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldAfterTheBind,
                         // A copy made with vector registers keeps 16 or 32
                         // bytes; the long password left one on the stack
                         // in an hourly run over plain LDAP until the driver
                         // wiped it.
                         ::testing::Values(HeldRun{"HourlyPlain", false, false, 48},
                                           HeldRun{"HourlyStartTls", false, true, 48},
                                           HeldRun{"DailyPlain", true, false, 48},
                                           HeldRun{"DailyStartTls", true, true, 48},
                                           HeldRun{"HourlyPlainLong", false, false, 200},
                                           HeldRun{"HourlyStartTlsLong", false, true, 200},
                                           HeldRun{"DailyPlainLong", true, false, 200},
                                           HeldRun{"DailyStartTlsLong", true, true, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarvik::testing

// tarvik: prints one line of JSON describing this Zimbra host, for a
// time-series metrics pipeline. -hourly takes stock of the LDAP directory,
// -daily reports the release and what the Morvane suite says of itself.
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/paths.hpp"
#include "base/wipe.hpp"
#include "daily.hpp"
#include "flag.hpp"
#include "hourly.hpp"
#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"
#include "print.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kBaseDir = kZimbraHome;
constexpr std::string_view kBindDn = "uid=zimbra,cn=admins,cn=zimbra";

// Every exit status of a run; schedulers and scripts branch on them. A
// failure ends the run with Fatal's own, kFatalStatus (1), or by the stop
// signal that stopped it (see End).
// A record printed, or the usage text that was asked for.
constexpr int kExitDone = 0;
// Neither -daily nor -hourly: the usage text.
constexpr int kExitNoMode = 1;
// A malformed command line: the parser's message and the usage text.
constexpr int kExitBadCommandLine = 2;

// The end of a run that failed: by the stop signal that stopped it, else
// with the fatal line.
[[noreturn]] void End(const Failure& failure) {
  if (failure.kind == Failure::Kind::kStopped) DieOf(failure.signal);
  Fatal(failure.text);
}

// The value of r, or the run ends here with its failure: the one place that
// decides to stop.
template <class T>
T OrFatal(Result<T> r) {
  if (!r.Ok()) End(r.Fault());
  return std::move(r).Value();
}

void OrFatal(const Result<void>& r) {
  if (!r.Ok()) End(r.Fault());
}

// What the run is doing, for the one failure that has no text of its own:
// memory running out.
std::string_view doing = "starting";

// Zeroes the stack below the caller's frame, where the calls it made have
// left their locals and saved registers: the dynamic linker, loading a name
// service module for the directory's address, saves vector registers that
// may still hold bytes of the password just copied. 128 KiB is several
// times the deepest call made before the bind (about 12 KiB measured).
[[gnu::noinline]] void WipeStackBelow() {
  constexpr std::size_t kDepth = std::size_t{128} * 1024;
  std::array<unsigned char, kDepth> below;
  explicit_bzero(below.data(), below.size());
  // Keeps the compiler from treating the area as unused.
  asm volatile("" : : "r"(below.data()) : "memory");
}

// A scheduler or a shell (`>&-`) may start us with 0, 1 or 2 closed. The
// first descriptor opened later, the directory connection's socket, say,
// would then take that number and receive what is meant for standard
// output or standard error. Each closed one is opened on /dev/null; as the
// lowest free number, open gives exactly that descriptor.
void EnsureStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) _exit(kFatalStatus);
  }
}

// The fatal line for an allocation that failed, composed without
// allocating; Fatal writes without allocating when it must.
[[noreturn]] void OutOfMemory() {
  std::array<char, 128> text{};
  const int n = std::snprintf(text.data(), text.size(), "out of memory while %.*s",
                              static_cast<int>(doing.size()), doing.data());
  const std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), text.size() - 1);
  Fatal(std::string_view(text.data(), len));
}

int Run(int argc, char** argv) {
  // The configuration is read and the directory bound before the command
  // line is looked at, in every mode: "tarvik -h" (or a run with no mode)
  // ending with status 0 or 1 after the usage text also says that this
  // host's configuration loads and its directory takes the bind, and
  // monitoring checks rely on that. A failure of either ends the run with
  // the fatal line whatever the command line asks.
  doing = "reading the configuration";
  zimbra::LocalConfig config = OrFatal(zimbra::ReadLocalConfig(kBaseDir));
  const std::string host_name = config.Get("zimbra_server_hostname");
  const std::string ldap_host = config.Get("ldap_host");
  std::string bind_password = config.Get("zimbra_ldap_password");
  // StartTLS when the host's configuration says its directory offers it, as
  // Zimbra's own services do; "ssl_allow_untrusted_certs" is Zimbra's switch
  // for not checking the certificate.
  const ldap::TlsSetting tls{config.Get("ldap_starttls_supported") == "1",
                             config.Get("ssl_allow_untrusted_certs") != "true"};
  const HourlyQueries queries = FormHourlyQueries(host_name);

  doing = "connecting to the directory";
  std::unique_ptr<ldap::Conn> conn = OrFatal(ldap::Connect(ldap_host, kBindDn, bind_password, tls));
  // The bind is sent: the password is needed no more, so our copies go.
  WipeString(bind_password);
  config.WipeValues();
  WipeStackBelow();
  doing = "reading the command line";

  bool daily = false;
  bool hourly = false;
  // "excecution" is the usage text as schedulers and scripts have long seen
  // it; it is kept, misspelling and all, so that nothing matching it breaks.
  const std::vector<flag::Bool> flags{{"daily", "Daily excecution", &daily},
                                      {"hourly", "Hourly excecution", &hourly}};
  const std::string argv0 = argc > 0 ? argv[0] : "tarvik";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The usage exits leave the connection to process exit, as the fatal
  // line does.
  const Result<flag::Request> parsed = flag::Parse(flags, args);
  if (!parsed.Ok()) {
    WriteStderr(parsed.Fault().text + "\n" + flag::Usage(argv0, flags));
    _exit(kExitBadCommandLine);
  }
  if (parsed.Value() == flag::Request::kHelp) {
    WriteStderr(flag::Usage(argv0, flags));
    _exit(kExitDone);
  }

  if (daily) {
    doing = "running the daily report";
    OrFatal(PrintRecord(OrFatal(RunDaily()), "daily record"));
  } else if (hourly) {
    doing = "running the hourly inventory";
    HourlyRecord record;
    OrFatal(RunHourly(*conn, queries, record));
    OrFatal(PrintRecord(record, "hourly record"));
  } else {
    WriteStderr(flag::Usage(argv0, flags));
    _exit(kExitNoMode);
  }
  conn.reset();  // the unbind
  return kExitDone;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  // No core file, and no other process of this user may read our memory:
  // it holds the directory password.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Large buffers (a tool's output, its decoding) come and go one after the
  // other. glibc would raise its mmap threshold after the first is freed and
  // keep the later ones in a heap that it does not give back, so the peak
  // would grow with each; a fixed threshold returns each to the system.
  (void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    return tarvik::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    tarvik::OutOfMemory();
  } catch (const std::length_error&) {
    // A size past what an allocation may ask for: the same shortage.
    tarvik::OutOfMemory();
  }
}

// tarvik: prints one line of JSON describing this Zimbra host, for a
// time-series metrics pipeline. -hourly takes stock of the LDAP directory,
// -daily reports the release and what the Morvane suite says of itself.
#include <malloc.h>
#include <string.h>
#include <sys/prctl.h>

#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "base/run.hpp"
#include "base/wipe.hpp"
#include "bind.hpp"
#include "daily.hpp"
#include "flag.hpp"
#include "hourly.hpp"
#include "ldap/ldap.hpp"
#include "localconfig/localconfig.hpp"
#include "print.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kBaseDir = kZimbraHome;

// A run ends in one of these ways, each of them in Run or main below:
// kExitDone after the record (or the usage text asked for);
// kExitBadCommandLine or kExitNoMode after the usage text; by End, with the
// fatal line and kFatalStatus or by the stop signal that stopped it; with
// the fatal line for memory running out.
// Neither -daily nor -hourly: the usage text.
constexpr int kExitNoMode = 1;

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

int Run(int argc, char** argv) {
  // The configuration is read and the directory bound before the command
  // line is looked at, in every mode: "tarvik -h" (or a run with no mode)
  // ending with status 0 or 1 after the usage text also says that this
  // host's configuration loads and its directory takes the bind, and
  // monitoring checks rely on that. A failure of either ends the run with
  // the fatal line whatever the command line asks.
  doing = "reading the configuration";
  zimbra::LocalConfig config = OrEnd(zimbra::ReadLocalConfig(kBaseDir));
  const std::string host_name = config.Get("zimbra_server_hostname");
  const std::string ldap_host = config.Get("ldap_host");
  std::string bind_password = config.Get("zimbra_ldap_password");
  const ldap::TlsSetting tls = TlsSettingOf(config);
  const HourlyQueries queries = FormHourlyQueries(host_name);

  doing = "connecting to the directory";
  std::unique_ptr<ldap::Conn> conn = OrEnd(ldap::Connect(ldap_host, kBindDn, bind_password, tls));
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
  const Result<flag::Request> parsed = flag::Parse(flags, Arguments(argc, argv));
  if (!parsed.Ok()) {
    ExitWithUsage(parsed.Fault().text + "\n" + flag::Usage(argv0, flags), kExitBadCommandLine);
  }
  if (parsed.Value() == flag::Request::kHelp) ExitWithUsage(flag::Usage(argv0, flags), kExitDone);

  if (daily) {
    doing = "running the daily report";
    OrEnd(PrintRecord(OrEnd(RunDaily()), "daily record"));
  } else if (hourly) {
    doing = "running the hourly inventory";
    HourlyRecord record;
    OrEnd(RunHourly(*conn, queries, record));
    OrEnd(PrintRecord(record, "hourly record"));
  } else {
    ExitWithUsage(flag::Usage(argv0, flags), kExitNoMode);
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
    tarvik::OutOfMemory(tarvik::doing);
  } catch (const std::length_error&) {
    tarvik::OutOfMemory(tarvik::doing);
  }
}

// check_tarvik: the plugin that Icinga 2 and Nagios run on the mail host
// (plugin.hpp). It only reads the files that tarvik-textfile writes, which
// are world-readable: it needs no privilege, no directory password and no
// sudo rule. Every way it ends is here: the plugin's line and the exit
// status of its state; --help and --version, and a command line that it
// cannot take, with status 3 (UNKNOWN) as the packaged plugins end then;
// the line of an UNKNOWN at the end of its own time (-t).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "base/run.hpp"
#include "companion/plugin.hpp"

namespace tarvik {
namespace {

using plugin::State;

constexpr const char* kName = "check_tarvik";

constexpr std::string_view kUsage =
    "Usage:\n"
    "check_tarvik -C runs -m hourly|daily [-w RANGE] [-c RANGE] [-d DIR] [-t SECONDS]\n"
    "check_tarvik -C backup|licence|services|lockouts [-w RANGE] [-c RANGE]\n"
    "             [-u RANGE] [-k SECONDS] [--hold SECONDS] [-d DIR] [-t SECONDS]\n";

// The help; its defaults are the alert catalogue's, compiled in.
std::string Help() {
  const plugin::Catalogue& cat = plugin::Compiled();
  // The help reads its defaults from the catalogue that Run hands to Judge, so the text shown and
  // the limits applied cannot drift apart.
  const auto shown = [&](const char* name) { return plugin::ShownDefault(cat, name); };
  return "Judges what tarvik-textfile last wrote on this host (DIR/tarvik_hourly.prom,\n"
         "DIR/tarvik_daily.prom) as tarvik's alerts do, one concern per check.\n"
         "\n"
         "Options:\n"
         " -h, --help\n"
         "    Print this help and exit\n"
         " -V, --version\n"
         "    Print the version and exit\n"
         " -C, --check=runs|backup|licence|services|lockouts\n"
         "    runs: the last run of the mode (-m) failed, or its file is not refreshed\n"
         "      (-w: its age in seconds; default two periods of its timer)\n"
         "    backup: never ran, a target check that fails, or the last scan older\n"
         "      at the last report than -c (seconds; default " +
         shown("backup_max_age_seconds") +
         ")\n"
         "    licence: expired, within grace, not yet valid, ending within -w\n"
         "      (seconds left; default " +
         shown("licence_ending_seconds") +
         "),\n"
         "      accounts in % of licensed users in -u (default " +
         shown("licence_usage_ratio") +
         ")\n"
         "    services: a service no longer enabled in the directory since less than\n"
         "      --hold seconds (default " +
         shown("service_hold_seconds") +
         "); -w and -c: how many (default -w 0)\n"
         "    lockouts: accounts in lockout, against -w and -c (none by default)\n"
         " -m, --mode=hourly|daily\n"
         "    The mode of the runs check (default hourly)\n"
         " -w, --warning=RANGE\n"
         " -c, --critical=RANGE\n"
         "    Thresholds as the plugins' ranges: [@]start:end, ~ for minus infinity;\n"
         "    a value outside start..end alerts, inside with @\n"
         " -u, --usage=RANGE\n"
         "    licence: the usage in % that warns\n"
         " -k, --known=SECONDS\n"
         "    How long after the last success its facts are judged (default " +
         shown("known_seconds") +
         ");\n"
         "    past that, or with no success at all, the state is UNKNOWN\n"
         "     --hold=SECONDS\n"
         "    services: how long a service no longer enabled warns\n"
         " -d, --dir=DIR\n"
         "    Where tarvik-textfile writes (default /var/lib/prometheus/node-exporter)\n"
         " -t, --timeout=SECONDS\n"
         "    The most this check takes (default 10); past it, UNKNOWN\n";
}

// The line and status at the end of -t, composed beforehand: the handler
// may only write and exit.
std::string& TimeoutLine() {
  // Built on the first call, which Run makes before it installs the handler. OnAlarm therefore
  // finds a finished string and neither constructs nor allocates anything inside a signal.
  static std::string line;
  return line;
}

extern "C" void OnAlarm(int /*sig*/) {
  const std::string& line = TimeoutLine();
  (void)!write(STDOUT_FILENO, line.data(), line.size());
  // _exit and not exit: exit would run destructors and atexit handlers, which a signal handler may
  // not do while the interrupted code is halfway through its own work.
  _exit(static_cast<int>(State::kUnknown));
}

// The numeric value of the state is the exit status, so the monitoring system learns the state
// even if the write fails. Nothing goes through stdio, so _exit leaves no buffered output behind.
[[noreturn]] void Finish(const plugin::Verdict& verdict) {
  const std::string line = plugin::Line(verdict);
  (void)!write(STDOUT_FILENO, line.data(), line.size());
  _exit(static_cast<int>(verdict.state));
}

// For a single fault that one line can tell, such as a bad value or exhausted memory. A command
// line of the wrong shape goes through Usage, which prints the synopsis as well.
[[noreturn]] void Unknown(const std::string& why) {
  Finish({State::kUnknown, why, ""});
}

// Writes to standard output, not standard error, because that is the stream a monitoring system
// takes a plugin's text from. An empty before gives the synopsis alone.
[[noreturn]] void Usage(std::string_view before) {
  const std::string text = std::string(before) + std::string(kUsage);
  (void)!write(STDOUT_FILENO, text.data(), text.size());
  _exit(static_cast<int>(State::kUnknown));
}

// Returns only with a range that parsed. On a fault it ends the process and names the option, the
// text as given and the parser's reason, so callers need no check of their own.
plugin::Range RangeOr3(const char* option, const char* text) {
  Result<plugin::Range> r = plugin::ParseRange(text);
  if (!r.Ok()) Unknown(std::string(option) + " " + text + ": " + r.Fault().text);
  return std::move(r).Value();
}

double SecondsOr3(const char* option, const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod accepts more than is wanted here. "10s" stops at the s and is refused by *end; "inf",
  // "nan" and an overflowing "1e999" are refused by isfinite. The test of v alone would let nan
  // through, since nan <= 0 is false.
  if (*text == '\0' || *end != '\0' || !std::isfinite(v) || v <= 0) {
    Unknown(std::string(option) + " " + text + ": not a number of seconds above 0");
  }
  return v;
}

// Returns only with a command line that can be used; every refusal ends the process here. timeout
// arrives holding the caller's default and changes only with -t. When an option is repeated, the
// last one counts.
plugin::Options ParseOptions(int argc, char** argv, unsigned& timeout) {
  // --hold has no short letter. 256 is above any character code, so it cannot collide with one of
  // the option letters in the switch.
  enum { kHold = 256 };
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
      {"check", required_argument, nullptr, 'C'},   {"mode", required_argument, nullptr, 'm'},
      {"warning", required_argument, nullptr, 'w'}, {"critical", required_argument, nullptr, 'c'},
      {"usage", required_argument, nullptr, 'u'},   {"known", required_argument, nullptr, 'k'},
      {"hold", required_argument, nullptr, kHold},  {"dir", required_argument, nullptr, 'd'},
      {"timeout", required_argument, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
  plugin::Options o;
  for (;;) {
    const int c = getopt_long(argc, argv, "hVC:m:w:c:u:k:d:t:", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      // No break is needed after this case or the next: Usage and _exit do not return.
      case 'h':
        Usage(std::string(kName) + " v" + TARVIK_VERSION + "\n" + Help() + "\n");
      case 'V': {
        const std::string v =
            std::string(kName) + " v" + TARVIK_VERSION + " (tarvik " + TARVIK_VERSION + ")\n";
        (void)!write(STDOUT_FILENO, v.data(), v.size());
        _exit(static_cast<int>(State::kUnknown));
      }
      case 'C':
        o.check = optarg;
        break;
      case 'm':
        o.mode = optarg;
        break;
      case 'w':
        o.warning = RangeOr3("-w", optarg);
        break;
      case 'c':
        o.critical = RangeOr3("-c", optarg);
        break;
      case 'u':
        o.usage = RangeOr3("-u", optarg);
        break;
      case 'k':
        o.known = SecondsOr3("-k", optarg);
        break;
      case kHold:
        o.hold = SecondsOr3("--hold", optarg);
        break;
      case 'd':
        o.dir = optarg;
        break;
      case 't':
        timeout = static_cast<unsigned>(SecondsOr3("-t", optarg));
        break;
      // getopt_long gives '?' for an unknown option or a missing argument and has already said so
      // on standard error, so only the synopsis is added.
      default:
        Usage("");
    }
  }
  // GNU getopt_long moves operands behind the options, so once the loop ends argv[optind] is the
  // first stray argument, wherever it stood.
  if (optind != argc) Usage(std::string(kName) + ": unexpected argument " + argv[optind] + "\n");
  const std::string& k = o.check;
  if (k != "runs" && k != "backup" && k != "licence" && k != "services" && k != "lockouts") {
    Usage(std::string(kName) + ": -C is one of runs, backup, licence, services, lockouts\n");
  }
  // Checked whatever -C says: "-C backup -m weekly" is refused too, although the mode matters to
  // the runs check alone. Both names are tested after the loop, so the order of the options is
  // free.
  if (o.mode != "hourly" && o.mode != "daily") {
    Usage(std::string(kName) + ": -m is hourly or daily\n");
  }
  return o;
}

// A file the companion wrote: none when it does not exist.
constexpr std::size_t kFileMax = std::size_t{4} << 20;
// Keeps three outcomes apart for Judge: an empty optional when the file does not exist, a Failure
// when it exists but cannot be used, and otherwise the parsed samples with the file's time.
Result<std::optional<plugin::Textfile>> ReadTextfile(const std::string& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::optional<plugin::Textfile>{};
    return Failure{"cannot read " + path + ": " + ErrnoText(errno)};
  }
  struct stat st {};
  // Asks the open descriptor and not the path, so the type and the modification time belong to the
  // very file that is read, even if the name is given to a new file meanwhile.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure{"cannot read " + path + ": not a regular file"};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{"cannot read " + path + ": " + ErrnoText(errno)};
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each block, so memory stays bounded: at most 4 MiB plus one buffer of 64 KiB is
    // held before the file is refused. Exactly 4 MiB still passes.
    if (text.size() > kFileMax) return Failure{path + " is over 4 MiB: not tarvik-textfile's"};
  }
  plugin::Textfile file;
  file.samples = promtext::Read(text);
  // Seconds with a fraction, in the same form as Now(), so that the two can be subtracted: 100 s
  // and 500000000 ns give 100.5.
  file.mtime =
      static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return std::optional<plugin::Textfile>{std::move(file)};
}

std::string HostName() {
  char name[256] = {};
  // The last byte of the zeroed buffer is never offered to gethostname, so even a name cut short
  // ends in a null byte.
  if (gethostname(name, sizeof name - 1) != 0) return "this host";
  return name;
}

double Now() {
  timespec ts{};
  // The wall clock, because file times are on it too; a monotonic clock has another origin and
  // would make ages meaningless.
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Run(int argc, char** argv) {
  unsigned timeout = 10;
  plugin::Options options = ParseOptions(argc, argv, timeout);
  // The order matters: first the line, then the handler that prints it, then the alarm. An alarm
  // before the handler could kill the process by SIGALRM's default action, with no line and no
  // plugin status.
  TimeoutLine() =
      plugin::Line({State::kUnknown,
                    "check_tarvik timed out after " + std::to_string(timeout) + " seconds", ""});
  (void)signal(SIGALRM, OnAlarm);
  alarm(timeout);
  options.host = HostName();
  plugin::Files files;
  // A file that is absent or cannot be read does not end the loop. Its result is stored under its
  // mode, and Judge decides what it means for the check asked for.
  for (const std::string& mode : plugin::ModesOf(options)) {
    files.emplace(mode, ReadTextfile(options.dir + "/tarvik_" + mode + ".prom"));
  }
  Finish(plugin::Judge(options, plugin::Compiled(), files, Now()));
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  try {
    tarvik::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    tarvik::Unknown("out of memory");
  } catch (const std::length_error&) {
    tarvik::Unknown("out of memory");
  }
}

// tarvik-textfile: the companion. It runs the installed probe in one mode
// and hands what came of it to a monitoring route:
//
//   tarvik-textfile hourly|daily DIR
//   tarvik-textfile zabbix hourly|daily [CONFIG]
//   tarvik-textfile check [--daily] [DIR]
//
// Every run keeps the last successful record of its mode in the state
// directory (state.hpp) and reports it again after a failed run, marked
// with that failure and the last success's time, so that old values never
// pass for new ones and no route loses the last known facts. hourly and
// daily replace DIR/tarvik_MODE.prom (node_exporter's textfile collector)
// atomically after every run; zabbix sends the values of the template's
// items with zabbix_sender (zabbix.hpp), to the server that CONFIG names.
// Installed as tarvik-zabbix too, it takes "tarvik-zabbix MODE [CONFIG]"
// for "tarvik-textfile zabbix MODE [CONFIG]". A run whose probe failed, or
// whose output could not be written or sent, ends with status 1 and one
// dated line on standard error. check says whether this host gives the
// probe's user what the routes need (setupcheck.hpp), each item as it
// finishes and each failing one with its fix, and ends with status 1 when
// one fails; --daily runs the daily report's commands too, as the probe
// runs them.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/paths.hpp"
#include "base/run.hpp"
#include "budgets.hpp"
#include "companion/metrics.hpp"
#include "companion/probe.hpp"
#include "companion/setupcheck.hpp"
#include "companion/state.hpp"
#include "companion/zabbix.hpp"
#include "promtext/promtext.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kUsage =
    "usage: tarvik-textfile hourly|daily DIR\n"
    "       tarvik-textfile zabbix hourly|daily [CONFIG]\n"
    "       tarvik-textfile check [--daily] [DIR]\n"
    "Runs tarvik -hourly or tarvik -daily and writes DIR/tarvik_hourly.prom or\n"
    "DIR/tarvik_daily.prom for node_exporter's textfile collector, or sends the\n"
    "record to Zabbix with zabbix_sender -c CONFIG (/etc/tarvik/zabbix_sender.conf).\n"
    "check, run as the user tarvik, checks what that needs (DIR:\n"
    "/var/lib/prometheus/node-exporter); --daily also runs each command of\n"
    "tarvik -daily and shows how it ended.\n";

// The name under which this program is the Zabbix route alone.
constexpr std::string_view kZabbixName = "tarvik-zabbix";

// Some item of the setup check fails: its report says which and the fixes.
constexpr int kExitCheckFailed = 1;

// The sudo rules installed with this program (PREFIX/share/tarvik/sudoers).
std::string SudoersPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "/usr/share/tarvik/sudoers";
  return (self.parent_path().parent_path() / "share/tarvik/sudoers").string();
}

// What the command line asks for.
struct Request {
  enum class Kind { kHelp, kWrite, kZabbix, kCheck };
  Kind kind = Kind::kHelp;
  // For kWrite and kZabbix: the probe's mode, "hourly" or "daily".
  std::string mode;
  // For kWrite and kCheck, the textfile collector's directory; for
  // kZabbix, zabbix_sender's configuration.
  std::string path;
  // For kCheck: the daily report's commands run too (--daily).
  bool daily = false;
};

bool IsMode(const std::string& s) {
  return s == "hourly" || s == "daily";
}

// The command line: "-h" or "--help" alone, or a command and its operands.
// std::nullopt for anything else, which the usage text answers.
std::optional<Request> ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& command = args[0];
  const std::vector<std::string> operands(args.begin() + 1, args.end());
  if ((command == "-h" || command == "--help") && operands.empty()) return Request{};
  if (IsMode(command) && operands.size() == 1 && !operands[0].empty()) {
    return Request{Request::Kind::kWrite, command, operands[0]};
  }
  if (command == "zabbix" && (operands.size() == 1 || operands.size() == 2) &&
      IsMode(operands[0]) && (operands.size() == 1 || !operands[1].empty())) {
    return Request{Request::Kind::kZabbix, operands[0],
                   operands.size() == 2 ? operands[1] : std::string(kSenderConfig)};
  }
  if (command == "check") {
    const bool daily = !operands.empty() && operands[0] == "--daily";
    const std::vector<std::string> dirs(operands.begin() + (daily ? 1 : 0), operands.end());
    if (dirs.size() > 1 || (dirs.size() == 1 && dirs[0].empty())) return std::nullopt;
    return Request{Request::Kind::kCheck, "",
                   dirs.empty() ? std::string(kDebianTextfileDir) : dirs[0], daily};
  }
  return std::nullopt;
}

// The arguments as tarvik-textfile takes them: under the name tarvik-zabbix
// this program is "tarvik-textfile zabbix".
std::vector<std::string> CommandLine(int argc, char** argv) {
  std::vector<std::string> args = Arguments(argc, argv);
  if (argc > 0 && argv[0] != nullptr && std::filesystem::path(argv[0]).filename() == kZabbixName) {
    args.insert(args.begin(), "zabbix");
  }
  return args;
}

// One run of the probe and what the state directory keeps of it: the last
// success, this run's if it succeeded; and, kept false, why it could not
// be kept.
struct Reported {
  ProbeRun run;
  std::optional<LastSuccess> last;
  Result<void> kept;
};

// Runs the probe in mode and keeps its record if it gave one. Fails only of
// kind kStopped.
Result<Reported> RunAndKeep(const std::string& mode) {
  Result<ProbeRun> run = RunProbe(mode);
  if (!run.Ok()) return std::move(run).Fault();
  Reported out{std::move(run).Value(), std::nullopt, Result<void>{}};
  const std::string dir = StateDirectory();
  std::optional<LastSuccess> before = LoadLastSuccess(dir, mode);
  if (!out.run.Ok()) {
    out.last = std::move(before);
    return out;
  }
  out.last = Succeeded(out.run, NowSeconds(), before);
  out.kept = SaveLastSuccess(dir, mode, *out.last);
  return out;
}

// How the run ends after its output went out: with this run's failure,
// else with why its record could not be kept.
Result<void> Outcome(const Reported& r) {
  if (!r.run.Ok()) return Failure{r.run.reason};
  return r.kept;
}

// Runs the probe in mode and replaces dir/tarvik_MODE.prom with what came
// of it: the run's health and the last success's facts. Fails when the file
// could not be written; else as Outcome; and, with nothing written, of kind
// kStopped when a stop signal came while the probe ran.
Result<void> WriteMetrics(const std::string& mode, const std::string& dir) {
  const std::string name = "tarvik_" + mode + ".prom";
  Result<Reported> reported = RunAndKeep(mode);
  if (!reported.Ok()) return std::move(reported).Fault();
  const Reported& r = reported.Value();

  Health health{mode, r.run.Ok(), r.run.seconds, std::nullopt, r.run.reason};
  if (r.last) health.last_success = r.last->time;
  std::vector<promtext::Family> families = HealthFamilies(health);
  if (r.last) {
    for (promtext::Family& f : RecordFamilies(mode, r.last->record)) {
      families.push_back(std::move(f));
    }
    for (promtext::Family& f : ServiceLastEnabledFamilies(r.last->service_last_enabled)) {
      families.push_back(std::move(f));
    }
  }
  // What a run that was killed before its rename left behind goes first:
  // nothing else would ever remove it. A run lasts at most its unit's limit.
  promtext::RemoveStaleTemporaries(
      dir, name, std::chrono::duration_cast<std::chrono::seconds>(BudgetOf(mode).companion_unit));
  TARVIK_RETURN_IF_ERROR(promtext::WriteAtomically(dir, name, promtext::Format(families)));
  return Outcome(r);
}

// Runs the probe in mode and sends what came of it with zabbix_sender, as
// config says. Fails before the probe runs when config cannot be read;
// after, when the values could not be sent (with this run's failure too,
// if it failed), else as Outcome; of kind kStopped as WriteMetrics.
Result<void> SendToZabbix(const std::string& mode, const std::string& config_path) {
  Result<SenderConfig> config = ReadSenderConfig(config_path);
  if (!config.Ok()) return std::move(config).Fault();
  Result<Reported> reported = RunAndKeep(mode);
  if (!reported.Ok()) return std::move(reported).Fault();
  const Reported& r = reported.Value();
  Result<void> sent = SendValues(config.Value(), SenderValues(r.run, r.last));
  if (!sent.Ok()) {
    Failure failure = std::move(sent).Fault();
    if (failure.kind != Failure::Kind::kStopped && !r.run.Ok()) {
      failure.text += "; the run it was to report: " + r.run.reason;
    }
    return failure;
  }
  return Outcome(r);
}

// A run ends in one of these ways, each of them here or in main: kExitDone
// after the file is written or the values sent (or the usage text asked
// for, or every item of the setup check passed); kExitCheckFailed after the
// check's report; kExitBadCommandLine after the usage text; by End, with the
// fatal line and kFatalStatus, or by the stop signal that stopped the probe
// or zabbix_sender, with nothing written or sent; with the fatal line for
// memory running out.
int Run(int argc, char** argv) {
  const std::optional<Request> request = ParseCommandLine(CommandLine(argc, argv));
  if (!request) ExitWithUsage(kUsage, kExitBadCommandLine);
  switch (request->kind) {
    case Request::Kind::kHelp:
      ExitWithUsage(kUsage, kExitDone);
    case Request::Kind::kWrite:
      OrEnd(WriteMetrics(request->mode, request->path));
      break;
    case Request::Kind::kZabbix:
      OrEnd(SendToZabbix(request->mode, request->path));
      break;
    case Request::Kind::kCheck: {
      SetupPlaces places{std::string(kZimbraHome), request->path, SudoersPath()};
      places.daily = request->daily;
      // Each item is shown as soon as it is known: what takes time is seen
      // taking it.
      const std::vector<CheckItem> items = OrEnd(RunSetupCheck(places, [](const CheckItem& item) {
        OrEnd(WriteAll(STDOUT_FILENO, FormatItem(item), "/dev/stdout"));
      }));
      OrEnd(WriteAll(STDOUT_FILENO, FormatSummary(items), "/dev/stdout"));
      for (const CheckItem& item : items) {
        if (!item.ok) return kExitCheckFailed;
      }
      break;
    }
  }
  return kExitDone;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  try {
    return tarvik::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    tarvik::OutOfMemory("");
  } catch (const std::length_error&) {
    tarvik::OutOfMemory("");
  }
}

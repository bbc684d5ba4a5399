// tarvik-textfile: runs the installed probe in one mode and writes what it
// printed as Prometheus metrics into node_exporter's textfile directory:
//
//   tarvik-textfile hourly|daily DIR
//   tarvik-textfile check [--daily] [DIR]
//
// DIR/tarvik_MODE.prom is replaced atomically after every run. A run that
// failed, or whose record cannot be read, writes only the probe's health
// (success 0, its duration, and the time of the last success carried over
// from the previous file), so that old values never pass for new ones, and
// ends with status 1 and one dated line on standard error. check says
// whether this host gives the probe's user what the routes need
// (setupcheck.hpp), each item as it finishes and each failing one with its
// fix, and ends with status 1 when one fails; --daily runs the daily
// report's commands too, as the probe runs them.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/paths.hpp"
#include "base/run.hpp"
#include "budgets.hpp"
#include "companion/metrics.hpp"
#include "companion/setupcheck.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "print.hpp"
#include "process/process.hpp"
#include "promtext/promtext.hpp"
#include "records.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kUsage =
    "usage: tarvik-textfile hourly|daily DIR\n"
    "       tarvik-textfile check [--daily] [DIR]\n"
    "Runs tarvik -hourly or tarvik -daily and writes DIR/tarvik_hourly.prom or\n"
    "DIR/tarvik_daily.prom for node_exporter's textfile collector. check, run as\n"
    "the user tarvik, checks what that needs (DIR: /var/lib/prometheus/node-exporter);\n"
    "--daily also runs each command of tarvik -daily and shows how it ended.\n";

// Some item of the setup check fails: its report says which and the fixes.
constexpr int kExitCheckFailed = 1;

// A previous file larger than this is not ours to read back.
constexpr std::size_t kPreviousMax = std::size_t{1} << 20;

// The probe installed beside this program, so that the pair is always one
// build, whatever PATH holds.
std::string ProbePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "/usr/bin/tarvik";
  return (self.parent_path() / "tarvik").string();
}

// The sudo rules installed with this program (PREFIX/share/tarvik/sudoers).
std::string SudoersPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "/usr/share/tarvik/sudoers";
  return (self.parent_path().parent_path() / "share/tarvik/sudoers").string();
}

// The most of the probe's own message that goes into our line: its fatal
// line is a few hundred bytes, but one may quote a server at length.
constexpr std::size_t kWhyMax = 1024;

// The message of the probe's last line on standard error (its fatal line),
// which says why it failed, without the line's own date and time: ours
// carries them. Empty when it wrote none. Past kWhyMax bytes it is cut
// where a character begins, and "..." says so.
std::string LastMessage(std::string_view line) {
  std::string_view why = LoggedMessage(line).value_or(line);
  if (why.size() <= kWhyMax) return std::string(why);
  std::size_t cut = kWhyMax;
  while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xc0) == 0x80) --cut;
  return std::string(why.substr(0, cut)) + "...";
}

template <class R>
std::vector<promtext::Family> Families(const R& record);
template <>
std::vector<promtext::Family> Families(const HourlyRecord& record) {
  return HourlyFamilies(record);
}
template <>
std::vector<promtext::Family> Families(const DailyRecord& record) {
  return DailyFamilies(record);
}

// Sets every field of v, at every depth, to a value other than its initial
// one.
template <class T>
void MarkEveryField(T& v) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    v = 1;
  } else if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "\x01";
  } else {
    json::ForEachField<T>([&](const auto& field) { MarkEveryField(v.*field.member); });
  }
}

// The key of the first number below zero in v, at any depth; empty when
// there is none.
template <class T>
std::string_view NegativeKey(const T& v) {
  std::string_view found;
  json::ForEachField<T>([&](const auto& field) {
    using M = std::remove_cvref_t<decltype(v.*field.member)>;
    if (!found.empty()) return;
    if constexpr (std::is_same_v<M, std::int64_t>) {
      if (v.*field.member < 0) found = field.key;
    } else if constexpr (json::Record<M>) {
      found = NegativeKey(v.*field.member);
    }
  });
  return found;
}

// The record's metrics, or why the probe's output is not a record. A record
// has the shape the probe prints: one line, every block and field present
// with its type; for the hourly one, whose numbers are all counts, none
// below zero.
template <class R>
Result<std::vector<promtext::Family>> ReadRecord(std::string_view out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
    return Failure{"the probe did not print one line"};
  }
  R record;
  if (Result<void> decoded = json::Decode(out, record); !decoded.Ok()) {
    return Failure{"the probe's record: " + decoded.Fault().text};
  }
  // Decoded over a record whose every field is set, the document gives the
  // same record as over a fresh one only when it sets every field itself.
  R marked;
  MarkEveryField(marked);
  (void)json::Decode(out, marked);
  if (json::Encode(marked) != json::Encode(record)) {
    return Failure{"the probe's output is not a record"};
  }
  if constexpr (std::is_same_v<R, HourlyRecord>) {
    if (const std::string_view key = NegativeKey(record); !key.empty()) {
      return Failure{"the probe's record: " + std::string(key) + " is below zero"};
    }
  }
  return Families(record);
}

double NowSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1000.0;
}

// A time read back from the previous file, when it can be one that we wrote:
// after 2000-01-01 and not more than a day ahead of our clock. Anything else
// (-5, 1e308) is not carried over.
std::optional<double> PlausibleTime(std::optional<double> seconds) {
  constexpr double kEarliest = 946684800;  // 2000-01-01T00:00:00Z
  constexpr double kAhead = 86400;
  if (!seconds || *seconds < kEarliest || *seconds > NowSeconds() + kAhead) return std::nullopt;
  return seconds;
}

// What the command line asks for.
struct Request {
  enum class Kind { kHelp, kWrite, kCheck };
  Kind kind = Kind::kHelp;
  // For kWrite: the probe's mode, "hourly" or "daily"; for kWrite and
  // kCheck, the textfile collector's directory.
  std::string mode;
  std::string dir;
  // For kCheck: the daily report's commands run too (--daily).
  bool daily = false;
};

// The command line: "-h" or "--help" alone, or a command and its operands.
// std::nullopt for anything else, which the usage text answers.
std::optional<Request> ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& command = args[0];
  const std::vector<std::string> operands(args.begin() + 1, args.end());
  if ((command == "-h" || command == "--help") && operands.empty()) return Request{};
  if ((command == "hourly" || command == "daily") && operands.size() == 1 && !operands[0].empty()) {
    return Request{Request::Kind::kWrite, command, operands[0]};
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

// Runs the probe in mode and replaces dir/tarvik_MODE.prom with what came
// of it. Fails when the file could not be written; else, when the run gave
// no record, with why (the file then holds the health alone); and, with
// nothing written, of kind kStopped when a stop signal came while the probe
// ran.
Result<void> WriteMetrics(const std::string& mode, const std::string& dir) {
  const std::string name = "tarvik_" + mode + ".prom";

  const auto start = std::chrono::steady_clock::now();
  process::Options options;
  // The probe prints no record past kRecordCap; what is longer is not one.
  options.stdout_cap = kRecordCap;
  const budget::RunBudget& times = mode == "daily" ? budget::kDaily : budget::kHourly;
  // What the probe's own units allow it, which covers every bound it sets
  // itself; this program's units allow it the rest of the budget, so that
  // the health metrics are written even for a probe that was ended.
  options.time_limit = times.probe;
  const Result<process::Exit> run = process::Run({ProbePath(), "-" + mode}, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  Result<void> verdict = run.Ok() ? process::Verdict(run.Value()) : run.Fault();
  if (verdict.Fault().kind == Failure::Kind::kStopped) return std::move(verdict).Fault();

  const std::string why = LastMessage(run.Ok() ? run.Value().stderr_last_line : "");
  Result<std::vector<promtext::Family>> record =
      Failure{"tarvik -" + mode + ": " + verdict.Fault().text + (why.empty() ? "" : ": " + why)};
  if (verdict.Ok()) {
    record = mode == "hourly" ? ReadRecord<HourlyRecord>(run.Value().stdout_text)
                              : ReadRecord<DailyRecord>(run.Value().stdout_text);
  }

  Health health{mode, record.Ok(), took.count(), std::nullopt};
  if (record.Ok()) {
    health.last_success = NowSeconds();
  } else {
    health.last_success =
        PlausibleTime(promtext::FindValue(promtext::ReadSmallFile(dir + "/" + name, kPreviousMax),
                                          kLastSuccessName, {{"mode", mode}}));
  }
  std::vector<promtext::Family> families = HealthFamilies(health);
  if (record.Ok()) {
    for (promtext::Family& f : record.Value()) families.push_back(std::move(f));
  }
  // What a run that was killed before its rename left behind goes first:
  // nothing else would ever remove it. A run lasts at most its unit's limit.
  promtext::RemoveStaleTemporaries(
      dir, name, std::chrono::duration_cast<std::chrono::seconds>(times.companion_unit));
  TARVIK_RETURN_IF_ERROR(promtext::WriteAtomically(dir, name, promtext::Format(families)));
  if (!record.Ok()) return std::move(record).Fault();
  return {};
}

// A run ends in one of these ways, each of them here or in main: kExitDone
// after the file is written (or the usage text asked for, or every item of
// the setup check passed); kExitCheckFailed after the check's report;
// kExitBadCommandLine after the usage text; by End, with the fatal line and
// kFatalStatus, or by the stop signal that stopped the probe, with nothing
// written; with the fatal line for memory running out.
int Run(int argc, char** argv) {
  const std::optional<Request> request = ParseCommandLine(Arguments(argc, argv));
  if (!request) ExitWithUsage(kUsage, kExitBadCommandLine);
  switch (request->kind) {
    case Request::Kind::kHelp:
      ExitWithUsage(kUsage, kExitDone);
    case Request::Kind::kWrite:
      OrEnd(WriteMetrics(request->mode, request->dir));
      break;
    case Request::Kind::kCheck: {
      SetupPlaces places{std::string(kZimbraHome), request->dir, SudoersPath()};
      places.daily = request->daily;
      // Each item is shown as soon as it is known: what takes time is seen
      // taking it.
      const std::vector<CheckItem> items = RunSetupCheck(places, [](const CheckItem& item) {
        OrEnd(WriteAll(STDOUT_FILENO, FormatItem(item), "/dev/stdout"));
      });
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

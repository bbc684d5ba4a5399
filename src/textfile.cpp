// tarvik-textfile: runs the installed probe in one mode and writes what it
// printed as Prometheus metrics into node_exporter's textfile directory:
//
//   tarvik-textfile hourly|daily DIR
//
// DIR/tarvik_MODE.prom is replaced atomically after every run. A run that
// failed, or whose record cannot be read, writes only the probe's health
// (success 0, its duration, and the time of the last success carried over
// from the previous file), so that old values never pass for new ones, and
// ends with status 1 and one dated line on standard error.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fatal.hpp"
#include "daily.hpp"
#include "hourly.hpp"
#include "json/reader.hpp"
#include "metrics.hpp"
#include "process/process.hpp"
#include "promtext/promtext.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kUsage =
    "usage: tarvik-textfile hourly|daily DIR\n"
    "Runs tarvik -hourly or tarvik -daily and writes DIR/tarvik_hourly.prom or\n"
    "DIR/tarvik_daily.prom for node_exporter's textfile collector.\n";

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

// The message of the probe's last line on standard error (its fatal line),
// which says why it failed, without the line's own date and time: ours
// carries them. Empty when it wrote none.
std::string LastMessage(std::string_view line) {
  return std::string(LoggedMessage(line).value_or(line));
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

// The record's metrics, or why the probe's output is not a record.
template <class R>
Result<std::vector<promtext::Family>> ReadRecord(std::string_view out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
    return Failure{"the probe did not print one line"};
  }
  R record;
  if (Result<void> decoded = json::Decode(out, record); !decoded.Ok()) {
    return Failure{"the probe's record: " + decoded.Fault().text};
  }
  return Families(record);
}

double NowSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1000.0;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    WriteStderr(kUsage);
    return 0;
  }
  if (args.size() != 2 || (args[0] != "hourly" && args[0] != "daily") || args[1].empty()) {
    WriteStderr(kUsage);
    return 2;
  }
  const std::string& mode = args[0];
  const std::string& dir = args[1];
  const std::string name = "tarvik_" + mode + ".prom";

  const auto start = std::chrono::steady_clock::now();
  const Result<process::Exit> run = process::Run({ProbePath(), "-" + mode});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const Result<void> verdict = run.Ok() ? process::Verdict(run.Value()) : run.Fault();
  // Stopped while the probe ran: ended as the signal would end us, with
  // nothing written.
  if (verdict.Fault().kind == Failure::Kind::kStopped) DieOf(verdict.Fault().signal);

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
        promtext::FindValue(promtext::ReadSmallFile(dir + "/" + name, kPreviousMax),
                            kLastSuccessName, {{"mode", mode}});
  }
  std::vector<promtext::Family> families = HealthFamilies(health);
  if (record.Ok()) {
    for (promtext::Family& f : record.Value()) families.push_back(std::move(f));
  }
  if (Result<void> w = promtext::WriteAtomically(dir, name, promtext::Format(families)); !w.Ok()) {
    Fatal(w.Fault().text);
  }
  if (!record.Ok()) Fatal(record.Fault().text);
  return 0;
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  try {
    return tarvik::Run(argc, argv);
  } catch (const std::bad_alloc&) {
    tarvik::Fatal("out of memory");
  } catch (const std::length_error&) {
    tarvik::Fatal("out of memory");
  }
}

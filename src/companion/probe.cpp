#include "companion/probe.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/fatal.hpp"
#include "companion/metrics.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "print.hpp"
#include "process/process.hpp"
#include "records.hpp"

namespace tarvik {
namespace {

// Sets every field of v, at every depth, to a value other than its initial
// one.
template <class T>
void MarkEveryField(T& v) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    v = 1;
  } else if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.assign(1, '\x01');  // not = "\x01": g++ 12 at -O3 warns of an overlap (-Wrestrict)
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

template <class R>
Result<R> Decoded(std::string_view out) {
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
  return record;
}

template <class R>
Result<std::string> Encoded(std::string_view out) {
  Result<R> record = Decoded<R>(out);
  if (!record.Ok()) return std::move(record).Fault();
  return json::Encode(record.Value());
}

// Counts the bytes of raw that fit in max once escaped, cut where a
// character begins.
std::size_t EscapedCut(std::string_view raw, std::size_t max) {
  std::size_t used = 0;
  std::size_t i = 0;
  for (; i < raw.size(); ++i) {
    const auto u = static_cast<unsigned char>(raw[i]);
    std::size_t width = 1;
    if (u < 0x20 || u == 0x7f) width = raw[i] == '\n' || raw[i] == '\r' || raw[i] == '\t' ? 2 : 4;
    if (used + width > max) break;
    used += width;
  }
  while (i > 0 && i < raw.size() && (static_cast<unsigned char>(raw[i]) & 0xc0) == 0x80) --i;
  return i;
}

}  // namespace

Result<std::string> ReadRecord(const std::string& mode, std::string_view out) {
  return mode == "hourly" ? Encoded<HourlyRecord>(out) : Encoded<DailyRecord>(out);
}

std::vector<promtext::Family> RecordFamilies(const std::string& mode, std::string_view record) {
  const std::string line = std::string(record) + "\n";
  if (mode == "hourly") {
    const Result<HourlyRecord> r = Decoded<HourlyRecord>(line);
    return r.Ok() ? HourlyFamilies(r.Value()) : std::vector<promtext::Family>{};
  }
  const Result<DailyRecord> r = Decoded<DailyRecord>(line);
  return r.Ok() ? DailyFamilies(r.Value()) : std::vector<promtext::Family>{};
}

std::string FailureReason(const std::string& mode, std::string_view verdict,
                          std::string_view last_line) {
  const std::string_view why = LoggedMessage(last_line).value_or(last_line);
  std::string reason = "tarvik -" + mode + ": " + std::string(verdict);
  if (why.empty()) return EscapeControls(reason);
  const std::size_t cut = EscapedCut(why, kWhyMax);
  reason += ": " + std::string(why.substr(0, cut));
  if (cut < why.size()) reason += "...";
  return EscapeControls(reason);
}

const budget::RunBudget& BudgetOf(const std::string& mode) {
  return mode == "daily" ? budget::kDaily : budget::kHourly;
}

double NowSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1000.0;
}

std::string ProbePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "/usr/bin/tarvik";
  return (self.parent_path() / "tarvik").string();
}

Result<ProbeRun> RunProbe(const std::string& mode) {
  const auto start = std::chrono::steady_clock::now();
  process::Options options;
  // The probe prints no record past kRecordCap; what is longer is not one.
  options.stdout_cap = kRecordCap;
  // What the probe's own units allow it, which covers every bound it sets
  // itself; the companion's units allow it the rest of the budget, so that
  // the failure is written or sent even for a probe that was ended.
  options.time_limit = BudgetOf(mode).probe;
  const Result<process::Exit> run = process::Run({ProbePath(), "-" + mode}, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  Result<void> verdict = run.Ok() ? process::Verdict(run.Value()) : run.Fault();
  if (verdict.Fault().kind == Failure::Kind::kStopped) return std::move(verdict).Fault();

  ProbeRun out{mode, took.count(), "", ""};
  if (!verdict.Ok()) {
    out.reason =
        FailureReason(mode, verdict.Fault().text, run.Ok() ? run.Value().stderr_last_line : "");
    return out;
  }
  Result<std::string> record = ReadRecord(mode, run.Value().stdout_text);
  if (record.Ok()) {
    out.record = std::move(record).Value();
  } else {
    out.reason = EscapeControls(record.Fault().text);
  }
  return out;
}

}  // namespace tarvik

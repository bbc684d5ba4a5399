/*
 * Keeps one JSON file per probe mode and rebuilds the last success from it, distrusting what it
 * reads. A run loads the old state first, Succeeded merges it with the new record, and
 * SaveLastSuccess writes the result through LastSuccessJson. The load has to come before the save,
 * which replaces the file holding the earlier service times.
 */
#include "companion/state.hpp"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "budgets.hpp"
#include "companion/metrics.hpp"
#include "json/writer.hpp"
#include "promtext/promtext.hpp"

namespace tarvik {
namespace {

constexpr const char* kDefaultStateDirectory = "/var/lib/tarvik";

// A state file holds a record (at most its probe's 1 MiB) and a few times.
constexpr std::size_t kStateMax = std::size_t{2} << 20;

std::string FileName(const std::string& mode) {
  return mode + ".json";
}

// A time read back, when it can be one that we wrote: after 2000-01-01 and
// not more than a day ahead of our clock. Anything else (-5, 1e308) is not
// taken.
bool Plausible(double seconds) {
  constexpr double kEarliest = 946684800;  // 2000-01-01T00:00:00Z
  constexpr double kAhead = 86400;
  // With the clock at 1700000000, 1700086400 is still taken and 1700086401 is not.
  return seconds >= kEarliest && seconds <= NowSeconds() + kAhead;
}

std::optional<double> TimeAt(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  // The type is checked before get, which would throw on a string.
  if (it == doc.end() || !it->is_number()) return std::nullopt;
  const double t = it->get<double>();
  if (!Plausible(t)) return std::nullopt;
  return t;
}

}  // namespace

std::string StateDirectory() {
  const char* dirs = std::getenv("STATE_DIRECTORY");
  if (dirs == nullptr || *dirs == '\0') return kDefaultStateDirectory;
  const std::string all = dirs;
  // "/a:/b" gives "/a"; without a colon, find returns npos and substr takes the whole value.
  return all.substr(0, all.find(':'));
}

std::optional<LastSuccess> LoadLastSuccess(const std::string& dir, const std::string& mode) {
  const std::string text = promtext::ReadSmallFile(dir + "/" + FileName(mode), kStateMax);
  // With exceptions off, malformed or cut-off text parses to a discarded value, which the object
  // check below turns into no state.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  LastSuccess last;
  const std::optional<double> time = TimeAt(doc, "time");
  const auto record = doc.find("record");
  if (!time || record == doc.end() || !record->is_object()) return std::nullopt;
  last.time = *time;
  // ReadRecord takes text, so the parsed record is written out again, on one line (indent -1).
  Result<std::string> checked = ReadRecord(
      mode, record->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!checked.Ok()) return std::nullopt;
  last.record = std::move(checked).Value();
  // From here on a bad entry costs only that service its time, while a bad time or record above
  // rejects the whole state.
  const auto services = doc.find("service_last_enabled");
  if (services != doc.end() && services->is_object()) {
    for (const auto& [service, when] : services->items()) {
      if (when.is_number() && Plausible(when.get<double>())) {
        last.service_last_enabled.emplace_back(service, when.get<double>());
      }
    }
  }
  return last;
}

std::string LastSuccessJson(const LastSuccess& last) {
  // The record goes in verbatim, so it must already be a valid JSON object; only the service names
  // are escaped here.
  std::string text = R"({"time":)" + promtext::Number(last.time) + R"(,"record":)" + last.record +
                     R"(,"service_last_enabled":{)";
  bool first = true;
  for (const auto& [service, when] : last.service_last_enabled) {
    if (!first) text += ',';
    first = false;
    json::AppendString(text, service);
    text += ':' + promtext::Number(when);
  }
  return text + "}}";
}

Result<void> SaveLastSuccess(const std::string& dir, const std::string& mode,
                             const LastSuccess& last) {
  const std::string text = LastSuccessJson(last) + "\n";
  const std::string name = FileName(mode);
  // What a run that was killed before its rename left behind goes first:
  // nothing else would ever remove it.
  promtext::RemoveStaleTemporaries(
      dir, name, std::chrono::duration_cast<std::chrono::seconds>(BudgetOf(mode).companion_unit));
  Result<void> written = promtext::WriteAtomically(dir, name, text);
  if (!written.Ok()) {
    return Failure{"cannot keep the last success in " + dir + ": " + written.Fault().text};
  }
  return {};
}

LastSuccess Succeeded(const ProbeRun& run, double now, const std::optional<LastSuccess>& before) {
  LastSuccess last{now, run.record, {}};
  // Only services in this run's record are carried on. If before has ldap and mta at 100 and a run
  // at 200 shows ldap enabled and mta disabled, the result is ldap 200, mta 100; a service missing
  // from the record is dropped.
  for (const auto& [service, enabled] : ServicesEnabled(RecordFamilies(run.mode, run.record))) {
    if (enabled) {
      last.service_last_enabled.emplace_back(service, now);
      continue;
    }
    if (!before) continue;
    for (const auto& [seen, when] : before->service_last_enabled) {
      if (seen == service) last.service_last_enabled.emplace_back(service, when);
    }
  }
  return last;
}

}  // namespace tarvik

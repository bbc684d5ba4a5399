// The probe's records as Prometheus metrics, for node_exporter's textfile
// collector: which metric each field becomes is declared once, as the
// tables in metrics.cpp, and docs/prometheus.md lists them with their
// fields.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "promtext/promtext.hpp"
#include "records.hpp"

namespace tarvik {

// The hourly inventory: counts as they are, each of the four services as
// tarvik_service_enabled 0 or 1.
std::vector<promtext::Family> HourlyFamilies(const HourlyRecord& record);

// The daily report: the release and the suite's versions as _info metrics,
// booleans as 0 or 1, numbers as they are; a suite value whose unit the
// record does not fix (its dates, its free space) under a name ending in
// _raw.
std::vector<promtext::Family> DailyFamilies(const DailyRecord& record);

// How the probe's run went, written after every run.
struct Health {
  std::string mode;  // "hourly" or "daily"
  bool success = false;
  double duration_seconds = 0;
  // The end of the last run that succeeded, in seconds since the epoch;
  // none when no run has succeeded yet.
  std::optional<double> last_success;
  // Why the run failed, one escaped line; empty when it succeeded.
  std::string failure_reason;
};

inline constexpr const char* kLastSuccessName = "tarvik_probe_last_success_timestamp_seconds";

// tarvik_build_info, tarvik_probe_success, tarvik_probe_duration_seconds,
// tarvik_probe_last_success_timestamp_seconds (when there was a success)
// and, while the run failed, tarvik_probe_failure_info{mode,reason} 1.
std::vector<promtext::Family> HealthFamilies(const Health& health);

// Each service of a record's metrics (HourlyFamilies) under the label that
// tarvik_service_enabled gives it, and whether the record has it enabled.
std::vector<std::pair<std::string, bool>> ServicesEnabled(
    const std::vector<promtext::Family>& record);

// tarvik_service_last_enabled_timestamp_seconds for each service given
// with the last time it was seen enabled.
std::vector<promtext::Family> ServiceLastEnabledFamilies(
    const std::vector<std::pair<std::string, double>>& last_enabled);

}  // namespace tarvik

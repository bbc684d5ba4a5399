// What the companion keeps between runs, in its state directory: for each
// mode the last successful run's record and time, and (hourly) when each
// service was last seen enabled. A failed run reports these again, marked
// with its own failure, so that every route keeps the last known facts and
// their age, and no alert has to remember them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "companion/probe.hpp"

namespace tarvik {

struct LastSuccess {
  // The end of the run, in seconds since the epoch.
  double time = 0;
  // Its record, as ReadRecord gives it.
  std::string record;
  // Hourly: each service (as tarvik_service_enabled's label names it) with
  // the last time a record had it enabled; a service never seen enabled is
  // left out.
  std::vector<std::pair<std::string, double>> service_last_enabled;
  bool operator==(const LastSuccess&) const = default;
};

// Where the state is kept: the first directory of $STATE_DIRECTORY (which
// systemd sets from the units' StateDirectory=), else /var/lib/tarvik.
std::string StateDirectory();

// The state of mode in dir; none when there is no file, or when what it
// holds is not one we can have written (a record that ReadRecord refuses, a
// time before 2000 or more than a day ahead of our clock).
std::optional<LastSuccess> LoadLastSuccess(const std::string& dir, const std::string& mode);

// last as one JSON object: {"time":...,"record":{...},
// "service_last_enabled":{"ldap":...}}, what the state file holds and the
// Zabbix output sends again.
std::string LastSuccessJson(const LastSuccess& last);

// Replaces the state of mode in dir atomically.
Result<void> SaveLastSuccess(const std::string& dir, const std::string& mode,
                             const LastSuccess& last);

// The last success after run, which succeeded at now, given the one before.
LastSuccess Succeeded(const ProbeRun& run, double now, const std::optional<LastSuccess>& before);

}  // namespace tarvik

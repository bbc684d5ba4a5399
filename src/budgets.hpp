// How long each run may take, declared once: the companion gives the probe
// its time from here, and the build renders every unit's TimeoutStartSec=
// and TimeoutStopSec= from here (packaging/facts.cpp). The sums that hold
// the times together are checked below, when this header is compiled.
#pragma once

#include <chrono>

#include "base/limits.hpp"
#include "tools.hpp"

namespace tarvik::budget {

using std::chrono::milliseconds;

// Resolving the directory's name, which only the C library's resolver
// bounds: by default 5 s a try and two tries for each of up to three name
// servers.
inline constexpr milliseconds kResolveTime = std::chrono::seconds(30);

// The longest a daily run takes by its own bounds, whatever its peers do:
// the name; the connect; StartTLS, its answer and its handshake one silence
// bound each; the bind; each daily command and its grace; the record's
// write. A command added to the table lengthens it, and with it every
// daily unit's limit.
inline constexpr milliseconds kDailyOwnBounds =
    kResolveTime + limits::kConnectTime + 3 * limits::kLdapSilence +
    static_cast<int>(kDailyCommands.size()) * (limits::kCommandTime + limits::kCommandGrace) +
    limits::kOutputTime;

// An hourly run has no such sum: each search waits at most one silence bound
// for every part of its answer, however many parts there are. What is
// summed is a directory that takes each bound in full up to the first
// search, which then falls silent; one that answers each request just in
// time, or trickles, is ended at the probe's time. (An inventory of a
// million accounts takes seconds.)
inline constexpr milliseconds kHourlySilentPeer =
    kResolveTime + limits::kConnectTime + 4 * limits::kLdapSilence;

// What zabbix_sender is given to hand the values over; then it is ended
// like a command that overruns (SIGTERM, the grace, SIGKILL).
inline constexpr milliseconds kSenderTime = std::chrono::seconds(60);
// zabbix_sender's own timeout (its -t), for each of connecting (it adds a
// second) and the server's answer: within kSenderTime, so that its own
// words say why a server did not answer.
inline constexpr std::chrono::seconds kSenderTimeout = std::chrono::seconds(20);
static_assert(2 * kSenderTimeout + std::chrono::seconds(1) <= kSenderTime,
              "zabbix_sender's own timeouts outlast the time it is given");

// What the last resort, a unit's own limit, allows beyond the longest its
// program can take by its own bounds: time to start, to read the previous
// file and to write the next one, which nothing bounds.
inline constexpr milliseconds kUnitMargin = std::chrono::seconds(60);

// The budget of one mode.
struct RunBudget {
  // The probe's time: what its own unit allows it, and what a companion
  // gives it before it ends the probe (SIGTERM, the grace, SIGKILL).
  milliseconds probe;
  // The longest a companion takes: the probe's time and its grace, then the
  // hand-over (zabbix_sender and its grace; writing a file is quicker).
  milliseconds companion;
  // A companion's unit: the companion's longest and the margin, so that the
  // companion always reports a probe that it ended before the unit ends it.
  milliseconds companion_unit;
  // What systemd waits after its SIGTERM for every unit of the mode before
  // SIGKILL.
  milliseconds stop;
};

constexpr RunBudget Budget(milliseconds probe, milliseconds stop) {
  const milliseconds companion =
      probe + limits::kCommandGrace + kSenderTime + limits::kCommandGrace;
  return {probe, companion, companion + kUnitMargin, stop};
}

// Hourly: the companion's grace for the probe is all a stop needs, as the
// hourly probe starts no program of its own.
inline constexpr RunBudget kHourly = Budget(std::chrono::minutes(10), limits::kCommandGrace);
// Daily: the probe's own bounds. A stop holds the grace the probe gives a
// command, within the grace the companion gives the probe, and as much
// again to spare.
inline constexpr RunBudget kDaily = Budget(kDailyOwnBounds, 3 * limits::kCommandGrace);

static_assert(kHourlySilentPeer <= kHourly.probe,
              "a silent directory outlasts the time the hourly units give the probe");
static_assert(kDaily.stop >= 2 * limits::kCommandGrace,
              "a daily stop must hold the probe's grace for a command and the companion's");
static_assert(kHourly.stop >= limits::kCommandGrace,
              "an hourly stop must hold the companion's grace for the probe");
static_assert(kHourly.companion + kUnitMargin <= kHourly.companion_unit &&
                  kDaily.companion + kUnitMargin <= kDaily.companion_unit,
              "a companion's unit leaves less than the margin over the companion");
static_assert(kHourly.companion_unit < std::chrono::hours(1),
              "an hourly run must end before the next hour's");

}  // namespace tarvik::budget

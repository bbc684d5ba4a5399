// Runs one program to its end with no shell: argument vector as given,
// standard input from /dev/null, standard output and standard error
// collected apart, in bounded time and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "base/result.hpp"

namespace tarvik::process {

// Standard output collected at most, unless the caller asks for less; real
// answers of the tools are a few KB.
inline constexpr std::size_t kStdoutCap = std::size_t{16} << 20;
// Standard error kept at most, of its start and again of its last line; the
// rest is read and dropped. The tools' own is never shown; tarvik-textfile
// shows the probe's last line (its fatal line), and tests look at the start.
inline constexpr std::size_t kStderrKeep = std::size_t{64} << 10;

// Why a child was ended by us rather than by itself.
enum class Cut {
  kNone,
  kOutput,  // more than its cap (kStdoutCap, or less) on standard output
  kTime,    // still running (or its pipes still open) after its time limit
};

// What a child that was started did, up to its end.
struct Exit {
  std::string stdout_text;
  std::string stderr_text;  // the first kStderrKeep bytes
  // The last line of standard error that holds anything, without its line
  // feed: its first kStderrKeep bytes, however much came before it.
  std::string stderr_last_line;
  // As waitpid reports it.
  int wait_status = -1;
  // The child's peak resident size in KiB and the processor time it used
  // (user and system), as wait4 reports them. Linux counts in that peak
  // the most that the probe itself had held when the child started (exec
  // hands the old image's high-water mark on): the child's own, or more.
  long max_rss_kib = 0;
  std::chrono::microseconds cpu_time{0};
  Cut cut = Cut::kNone;
  // The most standard output that was taken, and the run time allowed.
  std::size_t stdout_cap = kStdoutCap;
  std::chrono::milliseconds time_limit = limits::kCommandTime;
  // A stop signal (SIGTERM, SIGINT, SIGHUP) that the probe got while the
  // child ran, or 0.
  int stop_signal = 0;
};

// How a child is started beyond its argument vector. The probe gives at
// most a lower cap; a test also names the file and the whole environment.
struct Options {
  // Standard output collected at most.
  std::size_t stdout_cap = kStdoutCap;
  // Run time allowed: limits::kCommandTime for the tools, the probe's own
  // bounds for the probe that tarvik-textfile runs. Tests shorten it with
  // limits::kCommandTimeVariable.
  std::chrono::milliseconds time_limit = limits::kCommandTime;
  // The file to run, whatever argv[0] says; when empty, argv[0] looked up
  // on the probe's PATH.
  std::string program;
  // The child's whole environment, "NAME=value" items (a name given twice
  // keeps its last value, in the place of its first); when unset, the
  // probe's own.
  std::optional<std::vector<std::string>> env;
};

// Runs argv in a process group of its own, as options say: by default
// argv[0] looked up on the probe's PATH, with the probe's own environment.
// Returns once the child has ended and both of its output pipes have
// reached their end. Fails when no child could be started or followed:
// "exec: \"sudo\": executable file not found in $PATH", "fork/exec
// /usr/bin/sudo: permission denied".
//
// A child that writes more than stdout_cap, or that still runs (or whose
// descendants still hold its pipes) after time_limit, is ended:
// SIGTERM to the child (sudo passes it on to the command it runs), then,
// after limits::kCommandGrace, SIGKILL to its process group as a last
// resort; it is always reaped. When the probe gets SIGTERM, SIGINT or SIGHUP
// (one that it does not ignore) meanwhile, the child is ended the same way
// and the signal is handed back in stop_signal, taken: the caller decides
// how the probe ends.
Result<Exit> Run(const std::vector<std::string>& argv, const Options& options = {});

// Ok for a child that exited with status 0 by itself. Otherwise the failure:
// "exit status 3", "signal: killed", "signal: segmentation fault (core
// dumped)"; for a child that we ended at a bound, of kind kBound, "output
// over 16 MiB" (its cap in MiB, KiB or bytes) or "still running after 300
// seconds"; for a stop signal, of kind kStopped with its number.
Result<void> Verdict(const Exit& exit);

// Run, then Verdict: the standard output of a program that succeeded, or
// the failure.
Result<std::string> Output(const std::vector<std::string>& argv,
                           std::size_t stdout_cap = kStdoutCap);

}  // namespace tarvik::process

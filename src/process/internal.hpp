// What this package's tests and the test harness use beside Run; the
// product runs its programs with its own environment only.
#pragma once

#include <string>
#include <vector>

#include "process/process.hpp"

namespace tarvik::process {

// Run with env as the child's whole environment ("NAME=value" items). The
// program is still looked up on the probe's own PATH.
Result<Exit> RunWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// env with each name kept once: the last value, in the place of the first
// setting. An item without "=" counts as a name of its own.
std::vector<std::string> DedupeEnv(const std::vector<std::string>& env);

// For reports in tests: "" for a run whose child succeeded, else the text of
// its failure, Run's own or the Verdict on the child.
inline std::string FailureText(const Result<Exit>& run) {
  if (!run.Ok()) return run.Fault().text;
  return Verdict(run.Value()).Fault().text;
}

}  // namespace tarvik::process

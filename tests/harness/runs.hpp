// What the tests make of a process::Run.
#pragma once

#include <string>

#include "process/process.hpp"

namespace tarvik::testing {

// For reports in tests: "" for a run whose child succeeded, else the text of
// its failure, Run's own or the Verdict on the child.
inline std::string FailureText(const Result<process::Exit>& run) {
  if (!run.Ok()) return run.Fault().text;
  return process::Verdict(run.Value()).Fault().text;
}

}  // namespace tarvik::testing

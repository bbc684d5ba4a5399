#include "tests/harness/slapd.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "process/process.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/runs.hpp"

namespace tarvik::testing {

namespace {

// Runs argv, run-slapd and its arguments; true if it exits with status 0.
// What it says on standard error is passed on to the test's, to explain a
// failed start.
bool RunScript(const std::vector<std::string>& argv) {
  const Result<process::Exit> run = process::Run(argv);
  if (run.Ok()) (void)std::fputs(run.Value().stderr_text.c_str(), stderr);
  return FailureText(run).empty();
}

}  // namespace

Slapd::Slapd(std::string_view entries, std::string_view extra_conf,
             const std::vector<std::string>& serve_options) {
  std::string ldif = ReadFile(TARVIK_SLAPD_DIR "/base.ldif");
  ldif += "\n";
  ldif += entries;
  WriteFile(Dir() + "/data.ldif", ldif);
  std::vector<std::string> args = {TARVIK_RUN_SLAPD, "start"};
  args.insert(args.end(), serve_options.begin(), serve_options.end());
  args.push_back(Dir());
  args.push_back(Dir() + "/data.ldif");
  if (!extra_conf.empty()) {
    WriteFile(Dir() + "/extra.conf", extra_conf);
    args.push_back(Dir() + "/extra.conf");
  }
  if (!RunScript(args)) {
    throw std::runtime_error("run-slapd start failed");
  }
}

Slapd::~Slapd() {
  RunScript({TARVIK_RUN_SLAPD, "stop", Dir()});
}

}  // namespace tarvik::testing

/*
 * Finds the module's path from the environment or from the build script's answer, then checks that
 * a file is there. Each failure returns an empty path with its reason, so that a test can skip
 * instead of failing.
 */
#include "tests/harness/noopsrch.hpp"

#include <cstdlib>
#include <filesystem>

#include "process/process.hpp"
#include "tests/harness/runs.hpp"

namespace tarvik::testing {

namespace {

constexpr const char* kHowTo = "run scripts/deps (or scripts/build-noopsrch) as root to build it";

}  // namespace

Module NoopsrchModule() {
  std::string path;
  // Unset and empty differ: unset asks the script, empty turns the module off.
  if (const char* named = std::getenv("TARVIK_NOOPSRCH"); named != nullptr) {
    if (*named == '\0') return {"", "the noopsrch module is turned off (TARVIK_NOOPSRCH is empty)"};
    path = named;
  } else {
    const Result<process::Exit> run = process::Run({TARVIK_BUILD_NOOPSRCH, "--path"});
    if (const std::string why = FailureText(run); !why.empty()) {
      // The child's standard error exists only if the run itself worked; otherwise why alone
      // explains the failure.
      const std::string said = run.Ok() ? run.Value().stderr_text : "";
      return {"", "scripts/build-noopsrch --path failed (" + why + "): " + said};
    }
    const std::string& out = run.Value().stdout_text;
    // Takes the first line; without a line feed find gives npos and substr keeps the whole output.
    path = out.substr(0, out.find('\n'));
    if (path.empty()) return {"", std::string("the noopsrch module is not built: ") + kHowTo};
  }
  // With an error code, a path that cannot be examined counts as no module instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {"", "no noopsrch module at " + path + ": " + kHowTo};
  }
  return {path, ""};
}

std::vector<std::string> NoopsrchOptions(const std::string& path) {
  return {"--noopsrch", path};
}

}  // namespace tarvik::testing

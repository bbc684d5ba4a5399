#include "tests/harness/noopsrch.hpp"

#include <cstdlib>
#include <filesystem>

#include "pkg/morvctl/process.hpp"

namespace tarvik::testing {

namespace {

constexpr const char* kHowTo = "run scripts/deps (or scripts/build-noopsrch) as root to build it";

}  // namespace

Module NoopsrchModule() {
  std::string path;
  if (const char* named = std::getenv("TARVIK_NOOPSRCH"); named != nullptr) {
    if (*named == '\0') return {"", "the noopsrch module is turned off (TARVIK_NOOPSRCH is empty)"};
    path = named;
  } else {
    morvctl::Exit e = morvctl::RunProgram({TARVIK_BUILD_NOOPSRCH, "--path"});
    if (!e.Err.empty()) {
      return {"", "scripts/build-noopsrch --path failed (" + e.Err + "): " + e.Stderr};
    }
    path = e.Stdout.substr(0, e.Stdout.find('\n'));
    if (path.empty()) return {"", std::string("the noopsrch module is not built: ") + kHowTo};
  }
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

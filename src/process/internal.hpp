// What this package's tests and the test harness use beside Run.
#pragma once

#include <string>
#include <vector>

#include "process/process.hpp"

namespace tarvik::process {

// env with each name kept once: the last value, in the place of the first
// setting. An item without "=" counts as a name of its own.
std::vector<std::string> DedupeEnv(const std::vector<std::string>& env);

}  // namespace tarvik::process

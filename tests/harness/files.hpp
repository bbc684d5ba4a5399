// Whole-file reads and writes for tests.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Creates the parent directories, writes text and sets mode; throws
// std::runtime_error when that fails.
void WriteFile(const std::string& path, std::string_view text, int mode = 0644);

}  // namespace tarvik::testing

// The fatal and log lines the probe writes: "YYYY/MM/DD HH:MM:SS " and the
// message, one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::testing {

// The dated prefix as a death-test pattern, anchored at the start.
inline constexpr const char* kDatePattern =
    "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The message of line without its prefix and line feed; std::nullopt when
// line is not exactly one dated line.
std::optional<std::string> DatedMessage(std::string_view line);

// Ends the process as the driver ends a run that failed: the dated line on
// standard error, exit status 1. For tests of a library's failures.
[[noreturn]] void EndRun(std::string_view failure);

}  // namespace tarvik::testing

// The fatal and log lines the programs write, read back with base/fatal's
// own reader of the format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::testing {

// The message of line without its date, time and line feed; std::nullopt
// when line is not exactly one dated line.
std::optional<std::string> DatedMessage(std::string_view line);

}  // namespace tarvik::testing

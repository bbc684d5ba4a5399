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

}  // namespace tarvik::testing

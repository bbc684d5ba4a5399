/*
 * Parses a test's shorter bound digit by digit from the environment, and words a bound for failure
 * messages.
 */
#include "base/limits.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tarvik::limits {

std::chrono::milliseconds Shortened(const char* variable, std::chrono::milliseconds bound) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return bound;
  const std::string_view digits(text);
  // Twelve digits keep ms below 10^12, so the sum cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 12) return bound;
  std::int64_t ms = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return bound;
    ms = ms * 10 + (c - '0');
  }
  if (ms <= 0 || ms >= bound.count()) return bound;
  return std::chrono::milliseconds(ms);
}

std::string DurationText(std::chrono::milliseconds bound) {
  // 2000 gives "2 seconds", 1500 gives "1500 milliseconds".
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " seconds";
  return std::to_string(bound.count()) + " milliseconds";
}

}  // namespace tarvik::limits

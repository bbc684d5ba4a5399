/*
 * Accepts text whose only line feed is its last byte and leaves the parsing of the rest to
 * LoggedMessage.
 */
#include "tests/harness/dated.hpp"

#include "base/fatal.hpp"

namespace tarvik::testing {

std::optional<std::string> DatedMessage(std::string_view line) {
  // The empty test must come first: size() - 1 would wrap round to npos, which find also returns.
  // "a\nb\n" fails, as 1 is not 3.
  if (line.empty() || line.find('\n') != line.size() - 1) return std::nullopt;
  line.remove_suffix(1);
  const std::optional<std::string_view> message = LoggedMessage(line);
  if (!message) return std::nullopt;
  return std::string(*message);
}

}  // namespace tarvik::testing

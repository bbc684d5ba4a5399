#include "tests/harness/dated.hpp"

#include "base/fatal.hpp"

namespace tarvik::testing {

std::optional<std::string> DatedMessage(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() <= kShape.size() || line.find('\n') != line.size() - 1) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? c < '0' || c > '9' : c != kShape[i]) return std::nullopt;
  }
  return std::string(line.substr(kShape.size(), line.size() - kShape.size() - 1));
}

void EndRun(std::string_view failure) {
  Fatal(failure);
}

}  // namespace tarvik::testing

// Bounded diagnostic messages (diagnostic.hpp).
#include "ldap/diagnostic.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace tarvik::ldap {

std::string CapDiagnostic(std::string_view text, std::uint64_t length) {
  if (length <= kMaxDiagnostic && text.size() == length) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t width = utf8::DecodeRune(text, end).width;
    // Stops before a character that would cross the cap: after 4095 one-byte characters a two-byte
    // one would end at 4097, so 4095 bytes are kept.
    if (end + width > kMaxDiagnostic) break;
    end += width;
  }
  // length, not text.size(), since text may be only a beginning.
  return std::string(text.substr(0, end)) + "... (" + std::to_string(length) +
         " bytes, cut at 4 KiB)";
}

}  // namespace tarvik::ldap

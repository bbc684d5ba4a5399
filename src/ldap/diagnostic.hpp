// A directory's own words (a result's diagnostic message), bounded before
// anything is built from them: a server may send megabytes of text where a
// sentence is expected, and every failure text, log line and record field
// made from it would copy them again.
//
// Private to src/ldap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::ldap {

// The most of a diagnostic message that is kept. A real one is a sentence.
inline constexpr std::size_t kMaxDiagnostic = std::size_t{4} << 10;
// What must be kept of a longer message for CapDiagnostic to cut it where
// it would cut the whole: the cap, and the rest of a character that starts
// before it.
inline constexpr std::size_t kDiagnosticKept = kMaxDiagnostic + 3;

// text, a diagnostic message of length bytes in all, or the first bytes of
// one (at least kDiagnosticKept of them): as it is when it holds at most
// kMaxDiagnostic bytes, else cut after the last whole UTF-8 character (or
// byte that is not part of one) within kMaxDiagnostic, and marked:
// "... (16776984 bytes, cut at 4 KiB)".
std::string CapDiagnostic(std::string_view text, std::uint64_t length);
inline std::string CapDiagnostic(std::string_view text) {
  return CapDiagnostic(text, text.size());
}

}  // namespace tarvik::ldap

// ASCII letter case and hexadecimal digits, locale-free: the texts the probe
// writes and compares must not change with the host's locale.
#pragma once

#include <string>

namespace tarvik::ascii {

constexpr char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with its first character lower-cased: a system's message ("Permission
// denied") as the middle of one of ours.
inline std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = ToLower(s[0]);
  return s;
}

// Lower-case digits, as every escape the probe writes uses them.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tarvik::ascii

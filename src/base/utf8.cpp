/*
 * Converts between UTF-8 bytes and code points: the decoder takes width, payload bits and smallest
 * legal value from the lead byte, and the encoder picks the shortest form by range.
 */
#include "base/utf8.hpp"

namespace tarvik::utf8 {

namespace {
constexpr bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}
}  // namespace

Rune DecodeRune(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t width = 0;
  char32_t code = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the invalid
  // branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  // A sequence cut off by the end of s fails here, before the loop could read past it.
  if (s.size() - i < width) return {0, 1, false};
  for (std::size_t k = 1; k < width; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return {0, 1, false};
    code = (code << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below its min of 0x800, and is refused as overlong.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 1, false};
  return {code, width, true};
}

void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tarvik::utf8

// UTF-8, one code point at a time. Decoding is strict: overlong forms,
// surrogate code points and values above U+10FFFF are invalid, and an invalid
// sequence is consumed one byte at a time, so every bad byte is reported on
// its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::utf8 {

struct Rune {
  char32_t code;      // the code point; meaningless when !valid
  std::size_t width;  // bytes consumed: 1 to 4, and 1 when !valid
  bool valid;
};

// Decodes the code point that starts at s[i]; requires i < s.size().
Rune DecodeRune(std::string_view s, std::size_t i);

// Appends the UTF-8 form of code point c, which must be a valid one.
void AppendRune(std::string& out, char32_t c);

}  // namespace tarvik::utf8

/*
 * Turns strings and integers into JSON text at the end of a caller's buffer. AppendString walks
 * the bytes, settles ASCII by a switch and hands the rest to the UTF-8 decoder, copying or
 * escaping one sequence at a time.
 */
#include "json/writer.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace tarvik::json {

namespace {

// Writes exactly four digits, highest first: 0x2028 gives 2, 0, 2, 8. A code above 0xFFFF would
// lose its upper bits, so callers pass smaller ones.
void AppendEscape(std::string& out, char32_t code) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(ascii::kHexDigits[(code >> shift) & 0xF]);
}
}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '<':
        case '>':
        case '&':
          AppendEscape(out, b);
          break;
        default:
          if (b < 0x20) {
            AppendEscape(out, b);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s, i);
    if (!r.valid) {
      out.append("\\ufffd");
    } else if (r.code == 0x2028 || r.code == 0x2029) {
      AppendEscape(out, r.code);
    } else {
      out.append(s.substr(i, r.width));
    }
    // An invalid rune must still have a width above 0, or the loop would not end.
    i += r.width;
  }
  out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes always hold an int64_t
  // to_chars writes no terminating NUL, so `end` marks the length.
  out.append(buf, end);
}

}  // namespace tarvik::json

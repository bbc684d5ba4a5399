#include "base/quote.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace tarvik {

namespace {

struct Range {
  char32_t lo;
  char32_t hi;  // inclusive
};

// Non-ASCII code points that are not printable, sorted and disjoint: spaces
// other than the blank, C1 controls, format characters, the line and
// paragraph separators, private use, noncharacters, and the planes that hold
// nothing assigned. Unassigned gaps inside the populated planes are not
// tracked: they change with every Unicode release and are shown as they are.
constexpr std::array kUnprintable = {
    Range{0x0080, 0x00A0},     // C1 controls, no-break space
    Range{0x00AD, 0x00AD},     // soft hyphen
    Range{0x0600, 0x0605},     // Arabic number signs
    Range{0x061C, 0x061C},     // Arabic letter mark
    Range{0x06DD, 0x06DD},     // Arabic end of ayah
    Range{0x070F, 0x070F},     // Syriac abbreviation mark
    Range{0x0890, 0x0891},     // Arabic pound and piastre marks above
    Range{0x08E2, 0x08E2},     // Arabic disputed end of ayah
    Range{0x1680, 0x1680},     // Ogham space mark
    Range{0x180E, 0x180E},     // Mongolian vowel separator
    Range{0x2000, 0x200F},     // spaces, zero-width characters, direction marks
    Range{0x2028, 0x202F},     // line and paragraph separators, embeddings, narrow space
    Range{0x205F, 0x206F},     // medium space, word joiner, invisible operators, isolates
    Range{0x3000, 0x3000},     // ideographic space
    Range{0xD800, 0xF8FF},     // surrogates, private use
    Range{0xFDD0, 0xFDEF},     // noncharacters
    Range{0xFEFF, 0xFEFF},     // byte order mark
    Range{0xFFF9, 0xFFFB},     // interlinear annotation
    Range{0xFFFE, 0xFFFF},     // noncharacters
    Range{0x110BD, 0x110BD},   // Kaithi number sign
    Range{0x110CD, 0x110CD},   // Kaithi number sign above
    Range{0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    Range{0x1BCA0, 0x1BCA3},   // shorthand format controls
    Range{0x1D173, 0x1D17A},   // musical symbol format controls
    Range{0x1FFFE, 0x1FFFF},   // noncharacters
    Range{0x2FFFE, 0x2FFFF},   // noncharacters
    Range{0x3FFFE, 0xE00FF},   // noncharacters, empty planes 4 to 13, language tags
    Range{0xE01F0, 0x10FFFF},  // rest of plane 14, private use planes 15 and 16
};

static_assert(std::is_sorted(kUnprintable.begin(), kUnprintable.end(),
                             [](Range a, Range b) { return a.hi < b.lo; }));

void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += ascii::kHexDigits[(v >> shift) & 0xF];
}

// The short escape for an ASCII control, or 0 when it has none.
char ShortEscape(unsigned char b) {
  switch (b) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

void AppendAscii(std::string& out, unsigned char b) {
  if (b == '"' || b == '\\') {
    out += '\\';
    out += static_cast<char>(b);
  } else if (b >= 0x20 && b < 0x7F) {
    out += static_cast<char>(b);
  } else if (const char e = ShortEscape(b); e != 0) {
    out += '\\';
    out += e;
  } else {
    out += "\\x";
    AppendHex(out, b, 2);
  }
}

// Whether a code point is shown as it is: letters, marks, numbers,
// punctuation, symbols and the ASCII blank.
bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // The first range that does not end before c is the only one that can hold it.
  const auto* it = std::lower_bound(kUnprintable.begin(), kUnprintable.end(), c,
                                    [](Range r, char32_t v) { return r.hi < v; });
  return it == kUnprintable.end() || c < it->lo;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      AppendAscii(out, b);
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s, i);
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else if (IsPrintable(r.code)) {
      out.append(s.substr(i, r.width));
    } else if (r.code <= 0xFFFF) {
      out += "\\u";
      AppendHex(out, r.code, 4);
    } else {
      out += "\\U";
      AppendHex(out, r.code, 8);
    }
    i += r.width;
  }
  out += '"';
  return out;
}

}  // namespace tarvik

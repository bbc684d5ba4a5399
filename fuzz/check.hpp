// What the fuzz targets share: a check that stops the run with a message, an
// independent strict UTF-8 decoder, and the written form of a record worked
// out from first principles, so that the writer is compared with a model of
// its rules rather than with itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/utf8.hpp"
#include "json/fields.hpp"

namespace tarvik::fuzz {

// A broken property is a finding: say which, and abort so that libFuzzer
// keeps the input.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

// One code point of s at i by the table of well-formed UTF-8 byte sequences:
// returns its width, or 0 when the byte at i does not start a well-formed
// sequence (then that byte alone is bad).
inline std::size_t Utf8Width(std::string_view s, std::size_t i, char32_t* code = nullptr) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned b = at(0);
  std::size_t n = 0;
  if (b < 0x80) {
    n = 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = cont(1) ? 2 : 0;
  } else if (b == 0xE0) {
    n = cont(1, 0xA0) && cont(2) ? 3 : 0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    n = cont(1) && cont(2) ? 3 : 0;
  } else if (b == 0xED) {
    n = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // not a surrogate
  } else if (b == 0xF0) {
    n = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  } else if (b >= 0xF1 && b <= 0xF3) {
    n = cont(1) && cont(2) && cont(3) ? 4 : 0;
  } else if (b == 0xF4) {
    n = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  }
  if (n != 0 && code != nullptr) {
    static constexpr unsigned kLead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = b & kLead[n];
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (at(k) & 0x3F);
    *code = c;
  }
  return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The text as a reader of the written JSON must see it: valid UTF-8 as it is,
// each byte that is not part of it as U+FFFD.
inline std::string ValidText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Width(s, i);
    if (n == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The written form of a text field, character by character from the rules.
inline std::string ModelString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [](std::string& out, char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = Utf8Width(s, i, &c);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
      escape(out, c);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

template <class T>
std::string ModelValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return ModelString(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_string(v);
  } else {
    std::string out = "{";
    json::ForEachField<T>([&](const auto& field) {
      if (out.size() > 1) out += ',';
      out += ModelString(field.key) + ":" + ModelValue(v.*field.member);
    });
    return out + "}";
  }
}

using Ordered = nlohmann::ordered_json;

// The parsed document holds exactly the record's members, in declaration
// order, each with the value that was written.
template <class T>
void CheckParsed(const T& v, const Ordered& j) {
  if constexpr (std::is_same_v<T, std::string>) {
    Check(j.is_string(), "a text field reads back as a string");
    Check(j.get_ref<const std::string&>() == ValidText(v),
          "a text field reads back as its valid UTF-8, each bad byte as U+FFFD");
  } else if constexpr (std::is_same_v<T, bool>) {
    Check(j.is_boolean() && j.get<bool>() == v, "a boolean reads back unchanged");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    Check(j.is_number_integer() && j.get<std::int64_t>() == v, "an integer reads back unchanged");
  } else {
    Check(j.is_object(), "a record reads back as an object");
    auto it = j.begin();
    json::ForEachField<T>([&](const auto& field) {
      Check(it != j.end(), "every field is written");
      Check(it.key() == field.key, "members stand in declaration order", field.key);
      CheckParsed(v.*field.member, it.value());
      ++it;
    });
    Check(it == j.end(), "nothing but the fields is written");
  }
}

// What every written record must be: one line, exactly the model's bytes,
// and strict JSON that reads back to the record's members in order.
template <json::Record R>
void CheckWritten(const R& record, const std::string& written) {
  Check(written.find('\n') == std::string::npos, "the document is one line");
  Check(written == ModelValue(record), "the writer follows its escaping rules", written);
  Ordered parsed;
  try {
    parsed = Ordered::parse(written);
  } catch (const nlohmann::json::exception& e) {
    Fail("the written record is valid JSON", e.what());
  }
  CheckParsed(record, parsed);
}

}  // namespace tarvik::fuzz

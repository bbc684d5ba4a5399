// Compact JSON for the probe's records: members in declaration order, every
// field present, nothing between tokens, so a document is always one line.
#pragma once

#include <string>
#include <string_view>

#include "json/fields.hpp"

namespace tarvik::json {

// Appends s as a JSON string. Valid UTF-8 passes unchanged except for
// '"', '\\', the control characters, '<', '>', '&', U+2028 and U+2029,
// which are escaped (lower-case hex); each byte that is not part of a valid
// UTF-8 sequence becomes \ufffd, so the output is always valid UTF-8 that
// is safe to embed in HTML and JavaScript.
void AppendString(std::string& out, std::string_view s);

void AppendInt(std::string& out, std::int64_t v);

template <class T>
void AppendValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    AppendInt(out, v);
  } else {
    static_assert(Record<T>, "a field is an int64_t, a bool, a std::string or a record");
    out.push_back('{');
    bool first = true;
    ForEachField<T>([&](const auto& field) {
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, field.key);
      out.push_back(':');
      AppendValue(out, v.*field.member);
    });
    out.push_back('}');
  }
}

template <Record R>
std::string Encode(const R& record) {
  std::string out;
  AppendValue(out, record);
  return out;
}

}  // namespace tarvik::json

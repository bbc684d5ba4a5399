#include "json/reader.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace tarvik::json::reader {

namespace {

using Json = nlohmann::json;

// --- Pre-pass -------------------------------------------------------------
//
// nlohmann-json's lexer differs from what answers need in five measured ways,
// all mended here before it sees the bytes:
// - it rejects invalid UTF-8 in strings, where each bad byte must become
//   U+FFFD;
// - it rejects escaped surrogates that do not form a pair, where each must
//   become U+FFFD;
// - it takes a NUL byte for the end of input, so text after one would pass
//   unseen; a NUL is never valid JSON (not whitespace, and not allowed raw in
//   a string), so it fails the input here;
// - it skips a leading byte order mark, which is text before the value;
// - it rejects a well-formed number that overflows a double (1e400, or an
//   integer of 400 digits); such a number can only ever be a kind error or
//   an unknown member's value, so it is replaced by another non-integer.

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code unit of a \uXXXX escape starting at s[i], or -1.
int EscapedUnit(std::string_view s, std::size_t i) {
  if (s.size() - i < 6 || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = ascii::HexValue(s[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// RFC 8259's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool OverflowsDouble(std::string_view number) {
  double ignored = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ignored);
  (void)end;
  return ec == std::errc::result_out_of_range;
}

// Copies a string's body from in[i] (just past its opening quote) to out, up
// to and including its closing quote; returns the index after it, or that of
// a NUL byte, which it leaves for the caller to refuse.
std::size_t CopyString(std::string_view in, std::size_t i, std::string& out) {
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      out.push_back(c);
      return i + 1;
    }
    if (c == '\0') return i;
    if (c == '\\') {
      const int unit = EscapedUnit(in, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = EscapedUnit(in, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(in.substr(i, 12));
          i += 12;
        } else {
          out.append("\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.append("\\ufffd");
        i += 6;
      } else {
        // Any other escape, well-formed or not, is the lexer's to judge; only
        // the escaped byte is taken along, so that \" does not end the string.
        out.push_back(c);
        ++i;
        if (i < in.size() && in[i] != '\0') out.push_back(in[i++]);
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(in, i);
    if (r.valid) {
      out.append(in.substr(i, r.width));
    } else {
      out.append(kReplacement);
    }
    i += r.width;
  }
  return i;  // unterminated: the lexer reports it
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The input as the lexer may take it, or the failure.
Result<std::string> Mend(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) {
    return Failure{"invalid JSON: byte order mark before the value"};
  }
  std::string out;
  out.reserve(in.size() + 16);
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '\0') {
      return Failure{"invalid JSON: NUL byte at offset " + std::to_string(i)};
    } else if (c == '"') {
      out.push_back(c);
      i = CopyString(in, i + 1, out);
    } else if (IsNumberByte(c)) {
      std::size_t end = i;
      while (end < in.size() && IsNumberByte(in[end])) ++end;
      const std::string_view run = in.substr(i, end - i);
      if (IsNumber(run) && OverflowsDouble(run)) {
        out.append("0.5");
      } else {
        out.append(run);
      }
      i = end;
    } else if (IsBlank(c)) {
      // Between tokens one blank means what any run of them means. The
      // lexer keeps every byte it skips until the next token, so a long run
      // would cost its own length again, twice over in an error text.
      out.push_back(' ');
      while (i < in.size() && IsBlank(in[i])) ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// --- Validation -------------------------------------------------------------

std::string ParseErrorText(const nlohmann::detail::exception& ex) {
  // The library's message begins with "[json.exception.parse_error.101] ",
  // which says nothing to whoever reads ours.
  std::string_view what = ex.what();
  if (const auto close = what.find("] ");
      what.starts_with('[') && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

class Validator {
 public:
  bool null() { return true; }
  bool boolean(bool /*unused*/) { return true; }
  bool number_integer(Json::number_integer_t /*unused*/) { return true; }
  bool number_unsigned(Json::number_unsigned_t /*unused*/) { return true; }
  bool number_float(Json::number_float_t /*unused*/, const std::string& /*unused*/) { return true; }
  bool string(std::string& /*unused*/) { return true; }
  bool binary(Json::binary_t& /*unused*/) { return true; }
  bool start_object(std::size_t /*unused*/) { return true; }
  bool key(std::string& /*unused*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*unused*/) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& ex) {
    error_ = ParseErrorText(ex);
    return false;
  }

  const std::string& Error() const { return error_; }

 private:
  std::string error_;
};

// --- Applying ---------------------------------------------------------------

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kInt:
      return "an integer";
    case Kind::kBool:
      return "a boolean";
    case Kind::kText:
      return "a string";
    case Kind::kRecord:
      return "an object";
  }
  return "?";
}

const Slot* Find(const Table& table, std::string_view name) {
  for (std::size_t i = 0; i < table.size; ++i) {
    if (table.slots[i].key == name) return &table.slots[i];
  }
  for (std::size_t i = 0; i < table.size; ++i) {
    if (EqualFold(name, table.slots[i].key)) return &table.slots[i];
  }
  return nullptr;
}

// Receives the parser's events for a document that has already been
// validated, and applies each value to the field that its member names.
class Applier {
 public:
  Applier(void* root, const Table& table)
      : root_{"", Kind::kRecord, nullptr, &table}, slot_(&root_), place_(root) {}

  bool null() { return true; }

  bool boolean(bool v) {
    if (skip_ == 0 && Want(Kind::kBool, "a boolean")) *static_cast<bool*>(place_) = v;
    return true;
  }

  bool number_integer(Json::number_integer_t v) {
    if (skip_ == 0 && Want(Kind::kInt, "a number")) *static_cast<std::int64_t*>(place_) = v;
    return true;
  }

  bool number_unsigned(Json::number_unsigned_t v) {
    if (skip_ == 0 && Want(Kind::kInt, "a number")) {
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *static_cast<std::int64_t*>(place_) = static_cast<std::int64_t>(v);
      } else {
        Note("the number is beyond the signed 64-bit range");
      }
    }
    return true;
  }

  // Fractions, exponents and integers too large for 64 bits all arrive here.
  bool number_float(Json::number_float_t /*unused*/, const std::string& text) {
    if (skip_ == 0 && Want(Kind::kInt, "a number")) {
      Note("the number " + text + " is not an integer within the signed 64-bit range");
    }
    return true;
  }

  bool string(std::string& v) {
    if (skip_ == 0 && Want(Kind::kText, "a string")) *static_cast<std::string*>(place_) = v;
    return true;
  }

  bool binary(Json::binary_t& /*unused*/) { return true; }  // not produced from JSON text

  bool start_object(std::size_t /*unused*/) {
    if (skip_ == 0 && Want(Kind::kRecord, "an object")) {
      stack_.push_back({place_, slot_->nested, slot_->key});
    } else {
      ++skip_;
    }
    return true;
  }

  bool end_object() {
    if (skip_ > 0) {
      --skip_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  bool start_array(std::size_t /*unused*/) {
    if (skip_ == 0 && slot_ != nullptr) Mismatch("an array");
    ++skip_;
    return true;
  }

  bool end_array() {
    --skip_;
    return true;
  }

  bool key(std::string& name) {
    if (skip_ > 0) return true;
    const Frame& top = stack_.back();
    slot_ = Find(*top.table, name);
    place_ = slot_ != nullptr ? slot_->locate(top.record) : nullptr;
    return true;
  }

  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& ex) {
    // Validation passed, so this cannot happen; report it all the same.
    Note(ParseErrorText(ex));
    return false;
  }

  const std::string& Error() const { return error_; }

 private:
  struct Frame {
    void* record;
    const Table* table;
    std::string_view key;
  };

  // True when the value at hand is for a known field of this kind. A known
  // field of another kind notes a kind error; an unknown member is skipped
  // without one.
  bool Want(Kind kind, std::string_view got) {
    if (slot_ == nullptr) return false;
    if (slot_->kind == kind) return true;
    Mismatch(got);
    return false;
  }

  void Mismatch(std::string_view got) {
    Note(std::string("want ").append(KindName(slot_->kind)).append(", got ").append(got));
  }

  void Note(const std::string& what) {
    if (!error_.empty()) return;
    std::string path;
    if (slot_ == nullptr) {
      error_ = what;
      return;
    }
    for (const Frame& f : stack_) {
      if (f.key.empty()) continue;
      path.append(f.key).push_back('.');
    }
    path.append(slot_->key);
    error_ = path.empty() ? "top-level value: " + what : "member \"" + path + "\": " + what;
  }

  Slot root_;
  const Slot* slot_;  // the field that the next value is for; null for an unknown member
  void* place_;       // that field's address
  std::vector<Frame> stack_;
  int skip_ = 0;  // depth inside a value that is being skipped
  std::string error_;
};

}  // namespace

bool EqualFold(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < name.size() && k < key.size()) {
    const utf8::Rune r = utf8::DecodeRune(name, i);
    char folded = 0;
    if (r.valid && r.code < 0x80) {
      folded = ascii::ToLower(static_cast<char>(r.code));
    } else if (r.valid && r.code == 0x017F) {
      folded = 's';
    } else if (r.valid && r.code == 0x212A) {
      folded = 'k';
    } else {
      return false;
    }
    if (folded != ascii::ToLower(key[k])) return false;
    i += r.width;
    ++k;
  }
  return i == name.size() && k == key.size();
}

Result<void> DecodeInto(std::string_view input, void* record, const Table& table) {
  TARVIK_ASSIGN_OR_RETURN(const std::string mended, Mend(input));

  Validator validator;
  if (!Json::sax_parse(mended, &validator, Json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false)) {
    return Failure{"invalid JSON: " + validator.Error()};
  }

  Applier applier(record, table);
  (void)Json::sax_parse(mended, &applier, Json::input_format_t::json, true, false);
  if (!applier.Error().empty()) return Failure{applier.Error()};
  return {};
}

}  // namespace tarvik::json::reader

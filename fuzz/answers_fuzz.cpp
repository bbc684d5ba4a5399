// The suite answer decoder: one to three answers (the input split at a line
// holding "===", which no valid answer can contain) decoded in order into one
// envelope, then written. Each decode is compared with a model: a JSON reader
// of our own, written for this check and sharing nothing with the decoder,
// that validates the whole answer and applies its members by the record's
// field tables. An answer that fails validation must leave the envelope
// byte-for-byte as it was; the written records must always read back whole.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daily.hpp"
#include "fuzz/check.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarvik::fuzz {
namespace {

// A parsed JSON value, members kept in document order with repeats, since
// the decoder applies each occurrence.
struct Member;
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::optional<std::int64_t> integer;  // set for a number that fits a field
  std::string text;
  std::vector<Member> members;
};
struct Member {
  std::string name;
  Node value;
};

// RFC 8259 by recursive descent. Text is decoded the lenient way that the
// suite's answers need: each byte that is not valid UTF-8 and each escaped
// surrogate that is not half of a pair becomes U+FFFD.
class ModelReader {
 public:
  explicit ModelReader(std::string_view in) : in_(in) {}

  // nullopt: not one valid JSON value. tooDeep(): gave up, no verdict.
  std::optional<Node> Document() {
    Node n;
    Space();
    if (!Value(n, 0)) return std::nullopt;
    Space();
    if (pos_ != in_.size()) return std::nullopt;
    return n;
  }
  bool TooDeep() const { return too_deep_; }

 private:
  static constexpr int kMaxDepth = 2000;

  bool More() const { return pos_ < in_.size(); }
  char Peek() const { return in_[pos_]; }

  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }

  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(Node& n, int depth) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    if (!More()) return false;
    switch (Peek()) {
      case '{':
        return Object(n, depth);
      case '[':
        return Array(n, depth);
      case '"':
        n.kind = Node::Kind::kString;
        return String(n.text);
      case 't':
        n.kind = Node::Kind::kBool;
        n.boolean = true;
        return Literal("true");
      case 'f':
        n.kind = Node::Kind::kBool;
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        n.kind = Node::Kind::kNumber;
        return Number(n);
    }
  }

  bool Object(Node& n, int depth) {
    n.kind = Node::Kind::kObject;
    ++pos_;
    Space();
    if (More() && Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      Member member;
      if (!More() || Peek() != '"' || !String(member.name)) return false;
      Space();
      if (!More() || Peek() != ':') return false;
      ++pos_;
      Space();
      if (!Value(member.value, depth + 1)) return false;
      n.members.push_back(std::move(member));
      Space();
      if (!More()) return false;
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return false;
      ++pos_;
    }
  }

  bool Array(Node& n, int depth) {
    n.kind = Node::Kind::kArray;
    ++pos_;
    Space();
    if (More() && Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      Node element;  // validated, then dropped: no field takes an array
      if (!Value(element, depth + 1)) return false;
      Space();
      if (!More()) return false;
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      if (Peek() != ',') return false;
      ++pos_;
    }
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool Number(Node& n) {
    const std::size_t start = pos_;
    if (More() && Peek() == '-') ++pos_;
    if (More() && Peek() == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    bool integral = true;
    if (More() && Peek() == '.') {
      ++pos_;
      if (!Digits()) return false;
      integral = false;
    }
    if (More() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (More() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digits()) return false;
      integral = false;
    }
    if (integral) {
      std::int64_t v = 0;
      const char* first = in_.data() + start;
      const char* last = in_.data() + pos_;
      const auto [end, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && end == last) n.integer = v;
    }
    return true;
  }

  std::optional<unsigned> Hex4(std::size_t at) const {
    if (at > in_.size() || in_.size() - at < 4) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = in_[at + k];
      unsigned d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      v = v * 16 + d;
    }
    return v;
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (More()) {
      const auto b = static_cast<unsigned char>(Peek());
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (!Escape(out)) return false;
        continue;
      }
      const std::size_t n = Utf8Width(in_, pos_);
      if (n == 0) {
        out.append(kReplacement);
        ++pos_;
      } else {
        out.append(in_.substr(pos_, n));
        pos_ += n;
      }
    }
    return false;
  }

  bool Escape(std::string& out) {
    if (pos_ + 1 >= in_.size()) return false;
    const char e = in_[pos_ + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view decoded = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out += decoded[k];
      pos_ += 2;
      return true;
    }
    if (e != 'u') return false;
    const std::optional<unsigned> unit = Hex4(pos_ + 2);
    if (!unit) return false;
    pos_ += 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
      const std::optional<unsigned> low = Hex4(pos_ + 2);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        utf8::AppendRune(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        pos_ += 6;
        return true;
      }
    }
    utf8::AppendRune(out, *unit >= 0xD800 && *unit <= 0xDFFF ? 0xFFFD : *unit);
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool too_deep_ = false;
};

// Unicode simple case folding as far as it reaches the ASCII keys: ASCII
// letters, U+017F (long s) and U+212A (Kelvin sign).
bool FoldsTo(std::string_view name, std::string_view key) {
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  std::size_t i = 0;
  std::size_t k = 0;
  for (; i < name.size() && k < key.size(); ++k) {
    char32_t c = 0;
    const std::size_t n = Utf8Width(name, i, &c);
    if (n == 0) return false;
    if (c == 0x017F) c = 's';
    if (c == 0x212A) c = 'k';
    if (lower(c) != lower(static_cast<unsigned char>(key[k]))) return false;
    i += n;
  }
  return i == name.size() && k == key.size();
}

template <class T>
void Apply(T& field, const Node& v, bool& kind_error);

template <json::Record R>
void ApplyMember(R& record, const std::string& name, const Node& v, bool& kind_error) {
  bool found = false;
  json::ForEachField<R>([&](const auto& f) {
    if (!found && f.key == name) {
      found = true;
      Apply(record.*f.member, v, kind_error);
    }
  });
  json::ForEachField<R>([&](const auto& f) {
    if (!found && FoldsTo(name, f.key)) {
      found = true;
      Apply(record.*f.member, v, kind_error);
    }
  });
}

template <class T>
void Apply(T& field, const Node& v, bool& kind_error) {
  using K = Node::Kind;
  if (v.kind == K::kNull) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind == K::kString) {
      field = v.text;
      return;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind == K::kBool) {
      field = v.boolean;
      return;
    }
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.kind == K::kNumber && v.integer) {
      field = *v.integer;
      return;
    }
  } else {
    if (v.kind == K::kObject) {
      for (const Member& m : v.members) ApplyMember(field, m.name, m.value, kind_error);
      return;
    }
  }
  kind_error = true;
}

std::vector<std::string_view> SplitAnswers(std::string_view in) {
  constexpr std::string_view kSep = "\n===\n";
  std::vector<std::string_view> answers;
  for (;;) {
    const std::size_t at = in.find(kSep);
    if (answers.size() == 2 || at == std::string_view::npos) {
      answers.push_back(in);
      return answers;
    }
    answers.push_back(in.substr(0, at));
    in.remove_prefix(at + kSep.size());
  }
}

// One decode against the model, answer held in a buffer of exactly its size.
void DecodeOne(SuiteAnswer& envelope, std::string_view answer) {
  const std::unique_ptr<char[]> copy(new char[answer.empty() ? 1 : answer.size()]);
  std::copy(answer.begin(), answer.end(), copy.get());
  const std::string_view bytes(copy.get(), answer.size());

  const std::string before = json::Encode(envelope);
  SuiteAnswer model = envelope;
  const std::string err = json::Decode(bytes, envelope).Fault().text;
  const std::string after = json::Encode(envelope);

  ModelReader reader(bytes);
  const std::optional<Node> doc = reader.Document();
  if (reader.TooDeep()) return;  // no verdict from the model
  if (!doc) {
    Check(!err.empty(), "an answer that is not one JSON value is refused");
    Check(after == before, "a refused answer leaves the envelope byte-for-byte unchanged", err);
    return;
  }
  bool kind_error = false;
  Apply(model, *doc, kind_error);
  Check(!err.empty() || !kind_error, "a member of the wrong kind is reported");
  Check(err.empty() || kind_error, "a valid answer with fitting members is taken without error",
        err);
  Check(after == json::Encode(model), "the members are applied as the model applies them", after);
}

}  // namespace
}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik;
  const std::vector<std::string_view> answers =
      fuzz::SplitAnswers(std::string_view(reinterpret_cast<const char*>(data), size));

  SuiteAnswer envelope;
  for (const std::string_view answer : answers) fuzz::DecodeOne(envelope, answer);

  // The daily report's own path, each answer applied in turn as it comes
  // in, gives the same record.
  SuiteAnswer via_report;
  for (const std::string_view answer : answers) ApplyAnswer(via_report, answer);
  fuzz::Check(json::Encode(via_report) == json::Encode(envelope),
              "the report decodes its three answers in order");

  fuzz::CheckWritten(envelope, json::Encode(envelope));
  DailyRecord daily;
  daily.flux_zimbra.flux_zimbra_morvane = envelope.response;
  fuzz::CheckWritten(daily, json::Encode(daily));
  return 0;
}

// The command-line parser on arbitrary argument vectors (the input split at
// NUL bytes, which no argument can hold), against a model of the grammar
// written out rule by rule: same outcome, same message, same flag values.
// Independently of the model, the message must have one of the parser's
// shapes, and a quoted value must unquote to the value that was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flag.hpp"
#include "fuzz/check.hpp"

namespace tarvik::fuzz {
namespace {

// How a parse ended.
enum class Outcome { kParsed, kHelp, kMalformed };

Outcome OutcomeOf(const Result<flag::Request>& r) {
  if (!r.Ok()) return Outcome::kMalformed;
  return r.Value() == flag::Request::kHelp ? Outcome::kHelp : Outcome::kParsed;
}

struct Model {
  Outcome outcome = Outcome::kParsed;
  std::string message;
  bool daily = false;
  bool hourly = false;
  // For a malformed boolean the value goes through the quoting, which the
  // model does not repeat: the message is prefix, the quoted value, suffix.
  std::optional<std::string> quoted_value;
  std::string suffix;
};

std::optional<bool> ModelBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

constexpr std::string_view kBoolPrefix = "invalid boolean value ";

Model RunModel(const std::vector<std::string>& args) {
  Model m;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      m.outcome = Outcome::kMalformed;
      m.message = "bad flag syntax: " + arg;
      return m;
    }
    const std::size_t eq = body.find('=', 1);
    const std::string name = body.substr(0, eq);
    bool* target = name == "daily" ? &m.daily : name == "hourly" ? &m.hourly : nullptr;
    if (target == nullptr) {
      if (name == "h" || name == "help") {
        m.outcome = Outcome::kHelp;
        return m;
      }
      m.outcome = Outcome::kMalformed;
      m.message = "flag provided but not defined: -" + name;
      return m;
    }
    if (eq == std::string::npos) {
      *target = true;
      continue;
    }
    const std::string value = body.substr(eq + 1);
    const std::optional<bool> b = ModelBool(value);
    if (!b) {
      m.outcome = Outcome::kMalformed;
      m.message = kBoolPrefix;
      m.quoted_value = value;
      m.suffix = " for -" + name + ": parse error";
      return m;
    }
    *target = *b;
  }
  return m;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the quoting: the quoted text must be printable (no control byte,
// valid UTF-8), use only the escapes that the quoting documents, and give
// back the original bytes.
std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    const auto b = static_cast<unsigned char>(q[i]);
    if (b < 0x20 || b == 0x7F || b == '"') return std::nullopt;
    if (b != '\\') {
      const std::size_t n = Utf8Width(q, i);
      if (n == 0) return std::nullopt;
      out.append(q.substr(i, n));
      i += n;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    const std::string_view simple = "abfnrtv\\\"";
    const std::string_view decoded = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out += decoded[k];
      i += 2;
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + 2 + digits > q.size()) return std::nullopt;
    char32_t c = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int h = Hex(q[i + 2 + k]);
      if (h < 0) return std::nullopt;
      c = c * 16 + static_cast<char32_t>(h);
    }
    if (e == 'x') {
      out += static_cast<char>(c);
    } else {
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
      utf8::AppendRune(out, c);
    }
    i += 2 + digits;
  }
  return out;
}

// The message has one of the three shapes of a malformed command line.
bool HasMessageShape(std::string_view m) {
  if (m.starts_with("bad flag syntax: -")) return true;
  if (m.starts_with("flag provided but not defined: -")) return true;
  return m.starts_with("invalid boolean value \"") && m.ends_with(": parse error");
}

std::vector<std::string> SplitArgs(std::string_view bytes) {
  std::vector<std::string> args;
  if (bytes.empty()) return args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      args.emplace_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

}  // namespace
}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = fuzz::SplitArgs(bytes);

  bool daily = false;
  bool hourly = false;
  const std::vector<flag::Bool> flags = {{"daily", "Daily excecution", &daily},
                                         {"hourly", "Hourly excecution", &hourly}};
  const Result<flag::Request> parsed = flag::Parse(flags, args);
  const fuzz::Outcome outcome = fuzz::OutcomeOf(parsed);
  const fuzz::Model want = fuzz::RunModel(args);

  fuzz::Check(outcome == want.outcome, "the outcome follows the grammar");
  fuzz::Check(daily == want.daily && hourly == want.hourly,
              "the flags hold what the arguments read so far set");
  if (outcome != fuzz::Outcome::kMalformed) {
    fuzz::Check(parsed.Fault().text.empty(), "only a malformed command line has a message");
  } else {
    const std::string_view m = parsed.Fault().text;
    fuzz::Check(fuzz::HasMessageShape(m), "the message has one of the three shapes", m);
    if (!want.quoted_value) {
      fuzz::Check(m == want.message, "the message follows the grammar", m);
    } else {
      fuzz::Check(m.size() >= want.message.size() + want.suffix.size() &&
                      m.starts_with(want.message) && m.ends_with(want.suffix),
                  "the message follows the grammar", m);
      const std::string_view quoted =
          m.substr(want.message.size(), m.size() - want.message.size() - want.suffix.size());
      const std::optional<std::string> back = fuzz::Unquote(quoted);
      fuzz::Check(back.has_value() && *back == *want.quoted_value,
                  "the quoted value is printable and unquotes to the value given", quoted);
    }
  }

  // The heading names argument 0 as given; the flags follow in name order.
  const std::string argv0 = args.empty() ? "" : args[0];
  fuzz::Check(flag::Usage(argv0, flags) == "Usage of " + argv0 +
                                               ":\n  -daily\n    \tDaily excecution\n"
                                               "  -hourly\n    \tHourly excecution\n",
              "the usage text");
  return 0;
}

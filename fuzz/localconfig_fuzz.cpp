// The configuration loader on whole files. A load either succeeds, and then
// replaces the table whole, or fails with one of its documented texts and
// leaves the table as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "localconfig/localconfig.hpp"

namespace tarvik::fuzz {
namespace {

// A document with neither these three bytes nor a character reference cannot spell this key, so a
// value found under it would have come from elsewhere.
constexpr std::string_view kSentinelKey = "\xE2\x80\xA8";  // U+2028

std::size_t Count(std::string_view s, char c) {
  std::size_t n = 0;
  for (const char x : s) n += x == c ? 1 : 0;
  return n;
}

// Accepts a number only in its shortest form: 0 and 10 pass, while an empty text, 007 and +5 do
// not. Length is not limited, so a caller must bound it before converting.
bool IsDecimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether failure is one of the loader's texts for the document doc.
void CheckFailure(std::string_view failure, std::string_view doc) {
  if (failure == "EOF") return;
  constexpr std::string_view kSyntax = "XML syntax error on line ";
  if (failure.starts_with(kSyntax)) {
    const std::string_view rest = failure.substr(kSyntax.size());
    const std::size_t colon = rest.find(": ");
    Check(colon != std::string_view::npos, "a syntax error says where and what", failure);
    const std::string_view line = rest.substr(0, colon);
    Check(IsDecimal(line) && line != "0", "the line is counted from 1 in decimal", failure);
    Check(rest.size() > colon + 2, "a syntax error has a description", failure);
    // XML counts a carriage return alone as a line end too.
    const std::string line_text(line);
    Check(line.size() < 20 && std::stoull(line_text) <= Count(doc, '\n') + Count(doc, '\r') + 1,
          "the line is within the document", failure);
    if (rest.substr(colon + 2) == "unexpected EOF") {
      Check(std::stoull(line_text) == Count(doc, '\n') + 1,
            "an unexpected end is on the line after the last line feed", failure);
    }
    return;
  }
  constexpr std::string_view kRoot = "expected element type <localconfig> but have <";
  if (failure.starts_with(kRoot)) {
    // The extra 1 stands for the closing >, so an empty name between the brackets does not pass.
    Check(failure.ends_with(">") && failure.size() > kRoot.size() + 1, "the wrong root is named",
          failure);
    const std::string_view name = failure.substr(kRoot.size(), failure.size() - kRoot.size() - 1);
    Check(name != "localconfig", "a root named localconfig is accepted", failure);
    Check(doc.find(name) != std::string_view::npos, "the wrong root's name is as written", failure);
    return;
  }
  if (failure.starts_with("xml: unsupported version \"")) {
    Check(failure.ends_with("\"; only version 1.0 is supported"), "the version refusal", failure);
    return;
  }
  if (failure.starts_with("xml: unsupported encoding \"")) return;
  constexpr std::string_view kCap = "localconfig.xml line ";
  if (failure.starts_with(kCap)) {
    const std::string_view rest = failure.substr(kCap.size());
    const std::size_t colon = rest.find(": ");
    Check(colon != std::string_view::npos && IsDecimal(rest.substr(0, colon)),
          "a cap's failure says on which line", failure);
    const std::string_view what = rest.substr(colon + 2);
    // The text between the two fixed ends of the value message is left open, as it varies with the
    // key.
    Check(what == "elements nested over 16 deep" || what == "over 10000 keys" ||
              what == "key name over 1 KiB" ||
              (what.starts_with("value of key \"") && what.ends_with("\" over 64 KiB")),
          "a cap's failure names the cap", failure);
    return;
  }
  if (failure == "xml: cannot allocate memory") return;
  Fail("the failure is one of the documented texts", failure);
}

}  // namespace
}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);

  const Result<zimbra::LocalConfig> loaded = zimbra::ParseLocalConfig(doc);
  if (loaded.Ok()) {
    const std::string value = loaded.Value().Get(fuzz::kSentinelKey);
    fuzz::Check(fuzz::ValidText(value) == value, "a stored value is valid UTF-8");
    // A reference such as &#x2028; spells the key without its raw bytes, so a document with any &#
    // is left out, even if it refers to another character.
    if (doc.find("&#") == std::string_view::npos &&
        doc.find(fuzz::kSentinelKey) == std::string_view::npos) {
      fuzz::Check(value.empty(), "a table holds only what the document says");
    }
  } else {
    fuzz::CheckFailure(loaded.Fault().text, doc);
  }
  return 0;
}

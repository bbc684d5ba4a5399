// The release-line parser on arbitrary output of `zmcontrol -v`, against the
// word rules worked out afresh: line feeds out, split at every space, words
// 2, 3 and 6. Every field is a piece of the joined text, and text of the
// expected shape fills all four fields with no complaint.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daily.hpp"
#include "fuzz/check.hpp"
#include "json/writer.hpp"

namespace tarvik::fuzz {
namespace {

std::vector<std::string> Words(std::string_view joined) {
  std::vector<std::string> words(1);
  for (const char c : joined) {
    if (c == ' ') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

std::string Before(const std::string& s, char c) {
  const std::size_t at = s.find(c);
  return at == std::string::npos ? s : s.substr(0, at);
}

}  // namespace
}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik;
  // A copy of exactly the input's size, so that a read past its end is one
  // that AddressSanitizer sees.
  const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  ReleaseBlock r;
  const Result<void> got = ParseRelease(text, r);

  std::string joined;
  for (const char c : text) {
    if (c != '\n') joined += c;
  }
  for (const std::string* field : {&r.system, &r.version, &r.edition, &r.patch}) {
    fuzz::Check(joined.find(*field) != std::string::npos, "a field is a piece of the text");
    fuzz::Check(field->find(' ') == std::string::npos && field->find('\n') == std::string::npos,
                "a field lies within one word");
  }

  const std::vector<std::string> words = fuzz::Words(joined);
  fuzz::Check(r.system == (words.size() > 2 ? words[2] : ""), "System is word 2");
  fuzz::Check(r.edition == (words.size() > 3 ? words[3] : ""), "Edition is word 3");
  const bool shaped = words.size() >= 7 && words[6].find('_') != std::string::npos;
  if (shaped) {
    const std::string& build = words[6];
    const std::string after_underscore = build.substr(build.find('_') + 1);
    fuzz::Check(got.Ok(), "text of the expected shape is understood");
    fuzz::Check(r.version == fuzz::Before(build, '_'), "Version is word 6 up to its first _");
    fuzz::Check(r.patch == fuzz::Before(fuzz::Before(after_underscore, '_'), '.'),
                "Patch is the second piece of word 6 up to its first .");
  } else {
    fuzz::Check(!got.Ok(), "text of another shape is reported");
    fuzz::Check(r.patch.empty(), "no patch level without a _ in word 6");
    if (words.size() >= 7) {
      fuzz::Check(r.version == words[6], "without a _, Version is the whole of word 6");
    } else {
      fuzz::Check(r.version.empty(), "no version without a word 6");
    }
  }
  fuzz::Check(got.Fault().text.find('\n') == std::string::npos, "the complaint is one line");

  fuzz::CheckWritten(r, json::Encode(r));
  return 0;
}

#include "ldap/diagnostic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvik::ldap {
namespace {

std::string Mark(std::uint64_t length) {
  return "... (" + std::to_string(length) + " bytes, cut at 4 KiB)";
}

TEST(CapDiagnostic, CutsAfterTheLastWholeCharacterWithinTheCap) {
  const std::string eacute = "\xc3\xa9";
  const std::string clef = "\xf0\x9d\x84\x9e";  // U+1D11E, four bytes
  const std::string cap(kMaxDiagnostic, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t length;
    std::string capped;
  } cases[] = {
      {"empty", "", 0, ""},
      {"a sentence", "invalid credentials", 19, "invalid credentials"},
      {"at the cap", cap, cap.size(), cap},
      {"a byte over", cap + "b", cap.size() + 1, cap + Mark(cap.size() + 1)},
      {"a two-byte character across the cap", cap.substr(1) + eacute, cap.size() + 1,
       cap.substr(1) + Mark(cap.size() + 1)},
      {"a two-byte character ending at the cap", cap.substr(2) + eacute + "b", cap.size() + 1,
       cap.substr(2) + eacute + Mark(cap.size() + 1)},
      {"a four-byte character across the cap", cap.substr(3) + clef, cap.size() + 1,
       cap.substr(3) + Mark(cap.size() + 1)},
      // A byte that is not part of a character is one of its own.
      {"a stray byte at the cap", cap.substr(1) + "\xc3" + "bc", cap.size() + 2,
       cap.substr(1) + "\xc3" + Mark(cap.size() + 2)},
      // The first bytes of a longer message, as the read layer keeps them.
      {"a message's first bytes", cap.substr(1) + clef, 16 << 20, cap.substr(1) + Mark(16 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CapDiagnostic(c.text, c.length), c.capped);
  }
  EXPECT_EQ(CapDiagnostic(cap + "b"), cap + Mark(cap.size() + 1));
}

}  // namespace
}  // namespace tarvik::ldap

#include <gtest/gtest.h>
#include <lber.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ldap/ber_testing.hpp"
#include "ldap/internal.hpp"

namespace tarvik::ldap {
namespace {

using Read = std::vector<std::pair<std::string, std::vector<std::string>>>;

// An entry's body, "{DN{ATTRIBUTES}}" and what follows it, read as
// WalkAttributes reads it: ber at the first attribute, as ldap_get_dn_ber
// leaves it.
bool ReadFrom(const std::string& bytes, Read& read) {
  berval bv{bytes.size(), const_cast<char*>(bytes.data())};
  const std::unique_ptr<BerElement, void (*)(BerElement*)> ber(
      ber_init(&bv), [](BerElement* b) { ber_free(b, 1); });
  berval dn{};
  ber_len_t len = 0;
  if (ber_scanf(ber.get(), "{ml{", &dn, &len) == LBER_ERROR) return false;
  AttributeScratch scratch;
  if (!ReadPlainAttributes(ber.get(), scratch)) return false;
  read.clear();
  for (const PlainAttribute& a : scratch.attributes) {
    auto& [name, values] = read.emplace_back(std::string(a.name), std::vector<std::string>{});
    for (std::size_t i = 0; i < a.count; ++i) values.emplace_back(scratch.values[a.first + i]);
  }
  return true;
}

// Entries framed as RFC 4511 frames them are read in place, lengths in any
// form; anything else is left to libldap's reading.
TEST(ReadPlainAttributes, ReadsWhatIsFramedAsAnAttributeAndNothingElse) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{s{{s[ss]}{s[]}{s[s]}}}", "cn=x", "cn", "one", "two", "empty", "status",
             std::string(300, 'v').c_str());
  const std::string plain = Flatten(ber);
  Read read;
  ASSERT_TRUE(ReadFrom(plain, read));
  EXPECT_EQ(read,
            (Read{{"cn", {"one", "two"}}, {"empty", {}}, {"status", {std::string(300, 'v')}}}));

  // An attribute with each length in four bytes.
  auto tlv = [](char tag, const std::string& content) {
    return std::string{tag, '\x84', '\0', '\0', '\0', static_cast<char>(content.size())} + content;
  };
  const std::string attribute = tlv('\x30', tlv('\x04', "cn") + tlv('\x31', tlv('\x04', "one")));
  const std::string long_form = tlv('\x30', tlv('\x04', "x") + tlv('\x30', attribute));
  ASSERT_TRUE(ReadFrom(long_form, read));
  EXPECT_EQ(read, (Read{{"cn", {"one"}}}));

  // Entries that decode as BER, but whose attributes are not framed so.
  auto built = [](auto print) {
    BerElement* b = ber_alloc_t(LBER_USE_DER);
    print(b);
    return Flatten(b);
  };
  const std::pair<const char*, std::string> refused[] = {
      {"a type without values", built([](BerElement* b) { ber_printf(b, "{s{{s}}}", "x", "cn"); })},
      {"a value that is no octet string",
       built([](BerElement* b) { ber_printf(b, "{s{{s[i]}}}", "x", "cn", 5); })},
      {"values in a sequence",
       built([](BerElement* b) { ber_printf(b, "{s{{s{s}}}}", "x", "cn", "v"); })},
      {"an attribute that is no sequence",
       built([](BerElement* b) { ber_printf(b, "{s{[s[s]]}}", "x", "cn", "v"); })},
      {"more after the type and values",
       built([](BerElement* b) { ber_printf(b, "{s{{s[s]s}}}", "x", "cn", "v", "w"); })},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadFrom(bytes, read));
  }
  // Controls after the entry, and a set whose length runs past the message.
  EXPECT_FALSE(ReadFrom(plain + std::string("\xa0\x03\x30\x01\x00", 5), read));
  std::string overrun = plain;
  const std::size_t set = overrun.find("\x31\x0a", 0, 2);  // cn's two values
  ASSERT_NE(set, std::string::npos);
  overrun[set + 1] = '\x7f';
  EXPECT_FALSE(ReadFrom(overrun, read));
}

}  // namespace
}  // namespace tarvik::ldap

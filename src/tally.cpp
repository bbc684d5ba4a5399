#include "tally.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/ascii.hpp"

namespace tarvik {

namespace {

// An answer of the tally's own: yes, no, or not to be decided by hand.
enum class Truth { kNo, kYes, kUnknown };

Truth And(Truth a, Truth b) {
  if (a == Truth::kNo || b == Truth::kNo) return Truth::kNo;
  if (a == Truth::kUnknown || b == Truth::kUnknown) return Truth::kUnknown;
  return Truth::kYes;
}

Truth Not(Truth a) {
  if (a == Truth::kUnknown) return a;
  return a == Truth::kYes ? Truth::kNo : Truth::kYes;
}

// Letters and digits only: a value that every matching rule in play
// compares as ASCII.
bool IsPlainWord(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii::ToLower(x) == ascii::ToLower(y);
         });
}

std::string Equality(std::string_view attribute, std::string_view word) {
  return std::string("(").append(attribute).append("=").append(word).append(")");
}

}  // namespace

std::string AccountFilter(const AccountCondition& condition, std::string_view host) {
  const bool asked = !condition.attribute.empty();
  std::string filter = "(&(objectClass=zimbraAccount)";
  if (condition.real_accounts_only) {
    for (std::string_view flag : kSystemFlags)
      filter.append("(!").append(Equality(flag, "TRUE")).append(")");
  } else if (asked) {
    filter.append(Equality(condition.attribute, condition.word));
  }
  filter.append("(zimbraMailHost=").append(host).append(")");
  if (condition.real_accounts_only && asked)
    filter.append(Equality(condition.attribute, condition.word));
  return filter.append(")");
}

// What an entry holds of one attribute, as far as it can be read by hand.
struct AccountTally::Reading {
  enum class Kind { kAbsent, kWord, kUnclear } kind = Kind::kAbsent;
  std::string_view word;

  // Whether it equals word under the directory's equality.
  Truth Equals(std::string_view want, bool boolean) const {
    switch (kind) {
      case Kind::kAbsent:
        return Truth::kNo;
      case Kind::kUnclear:
        return Truth::kUnknown;
      case Kind::kWord:
        break;
    }
    if (boolean) {
      if (word != "TRUE" && word != "FALSE") return Truth::kUnknown;
      return word == want ? Truth::kYes : Truth::kNo;
    }
    return EqualFold(word, want) ? Truth::kYes : Truth::kNo;
  }
};

AccountTally::AccountTally(const std::vector<const AccountCondition*>& conditions)
    : conditions_(conditions),
      names_(kSystemFlags.begin(), kSystemFlags.end()),
      counts_(conditions.size()) {
  for (const AccountCondition* c : conditions_) reads_.push_back(NameIndex(c->attribute));
}

std::size_t AccountTally::NameIndex(std::string_view name) {
  if (name.empty()) return 0;  // not read
  const auto at = std::find(names_.begin(), names_.end(), name);
  if (at != names_.end()) return static_cast<std::size_t>(at - names_.begin());
  names_.emplace_back(name);
  return names_.size() - 1;
}

void AccountTally::See(const std::vector<ldap::EntryAttribute>& attributes) {
  std::vector<Reading> readings(names_.size());
  // An attribute not asked for (another spelling, an option) may be one
  // that a condition tests: nothing of this entry is decided by hand then.
  bool odd = false;
  for (const ldap::EntryAttribute& a : attributes) {
    const auto at = std::find(names_.begin(), names_.end(), a.name);
    if (at == names_.end()) {
      odd = true;
      continue;
    }
    Reading& r = readings[static_cast<std::size_t>(at - names_.begin())];
    const bool plain =
        r.kind == Reading::Kind::kAbsent && a.values.size() == 1 && IsPlainWord(a.values.front());
    r = plain ? Reading{Reading::Kind::kWord, a.values.front()}
              : Reading{Reading::Kind::kUnclear, {}};
  }
  // Names() begins with the system flags.
  Truth real = Truth::kYes;
  for (std::size_t i = 0; i < kSystemFlags.size(); ++i) {
    real = And(real, Not(readings[i].Equals("TRUE", true)));
  }
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    const AccountCondition& c = *conditions_[i];
    Truth holds = c.attribute.empty() ? Truth::kYes : readings[reads_[i]].Equals(c.word, c.boolean);
    if (c.real_accounts_only) holds = And(real, holds);
    if (odd) holds = Truth::kUnknown;
    if (holds == Truth::kYes) ++counts_[i].entries;
    if (holds == Truth::kUnknown) counts_[i].undecided = true;
  }
}

}  // namespace tarvik

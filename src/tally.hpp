// The one pass over this host's accounts: each account count decided from
// the entries as they arrive, by hand only where the directory's matching
// rules would decide the same, and marked undecided where they might not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/ldap.hpp"

namespace tarvik {

// How the tally decides whether one of this host's accounts counts in a
// field: whether system accounts and system resources are left out, and
// which attribute must hold which word (none when attribute is empty).
struct AccountCondition {
  bool real_accounts_only;
  std::string_view attribute;
  std::string_view word;
  bool boolean;  // attribute has Boolean syntax: only TRUE and FALSE are read
};

// The accounts are the entries of (&(objectClass=zimbraAccount)
// (zimbraMailHost=HOST)), the candidates that every account count's filter
// narrows further. An entry is read by hand only where each attribute it
// carries is one asked for, under that name, once, with a single value that
// is a plain ASCII word (letters and digits): such a value compares under
// caseIgnoreMatch as ASCII without letter case, and under booleanMatch as
// itself when it is TRUE or FALSE. An absent attribute matches nothing.
// Where an entry holds anything else that a condition reads (a blank,
// non-ASCII text, which case folding may turn into the word, several
// values, another Boolean text, an attribute under another name), the count
// is undecided: its own search must decide it.
class AccountTally {
 public:
  explicit AccountTally(const std::vector<const AccountCondition*>& conditions);

  // The attributes to ask the pass for.
  const std::vector<std::string>& Names() const { return names_; }

  // One entry, its attributes as received.
  void See(const std::vector<ldap::EntryAttribute>& attributes);

  struct Count {
    std::int64_t entries = 0;  // the accounts seen to meet the condition
    bool undecided = false;    // some account could not be decided by hand
  };
  // By condition, in the order given.
  const std::vector<Count>& Counts() const { return counts_; }

 private:
  struct Reading;

  std::size_t NameIndex(std::string_view name);

  std::vector<const AccountCondition*> conditions_;
  std::vector<std::size_t> reads_;  // each condition's attribute, in names_
  std::vector<std::string> names_;
  std::vector<Count> counts_;
};

}  // namespace tarvik

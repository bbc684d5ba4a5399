// The one pass over this host's accounts: each account count decided from
// the entries as they arrive, by hand only where the directory's matching
// rules would decide the same, and marked undecided where they might not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/ldap.hpp"

namespace tarvik {

// An account is real unless it is a system account or a system resource,
// that is unless one of these two Boolean attributes is TRUE. The rule
// stands here alone: the account filters and the tally's test both read it.
inline constexpr std::array<std::string_view, 2> kSystemFlags{"zimbraIsSystemAccount",
                                                              "zimbraIsSystemResource"};

// Which of this host's accounts a count counts: the real ones only or all
// of them, and among those the ones whose attribute holds word (all of them
// when attribute is empty). The count's filter and the tally's test are
// both made from it.
struct AccountCondition {
  bool real_accounts_only;
  std::string_view attribute;
  std::string_view word;
  bool boolean;  // attribute has Boolean syntax: only TRUE and FALSE are read
};

// The filter for this host's accounts that meet condition; host is the
// host's name, escaped for a filter. What the condition asks stands ahead of
// the host's test, but a real account's further condition follows it: the
// texts that the probe has always sent, byte for byte. For instance
//   (&(objectClass=zimbraAccount)(zimbraMailHost=HOST))   nothing asked
//   (&(objectClass=zimbraAccount)(zimbraIsAdminAccount=TRUE)(zimbraMailHost=HOST))
//   (&(objectClass=zimbraAccount)(!(zimbraIsSystemAccount=TRUE))
//     (!(zimbraIsSystemResource=TRUE))(zimbraMailHost=HOST)(zimbraAccountStatus=active))
std::string AccountFilter(const AccountCondition& condition, std::string_view host);

// The accounts are the entries of AccountFilter with nothing asked, the
// candidates that every account count's filter narrows further. An entry is
// read by hand only where each attribute it carries is one asked for, under
// that name, once, with a single value that is a plain ASCII word (letters
// and digits): such a value compares under caseIgnoreMatch as ASCII without
// letter case, and under booleanMatch as itself when it is TRUE or FALSE. An
// absent attribute matches nothing. Where an entry holds anything else that
// a condition reads (a blank, non-ASCII text, which case folding may turn
// into the word, several values, another Boolean text, an attribute under
// another name), the count is undecided: its own search must decide it.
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

// The hourly directory inventory: what this host's directory holds, from
// searches over the run's one bound connection: the counts of this host's
// accounts from one pass over them, the rest one search each. The searches
// are a table (hourly.cpp) that declares each count once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ldap/ldap.hpp"
#include "records.hpp"
#include "tally.hpp"

namespace tarvik {

// Where an answer goes: the member of the record that it fills.
template <class T>
using Fill = T& (*)(HourlyRecord&);

// How many entries match filter, each entry carrying only attribute, asked
// of the directory. key names the member that fill fills, as the record
// prints it.
struct CountQuery {
  std::string filter;
  std::string_view attribute;
  std::string_view key;
  Fill<std::int64_t> fill;
};

// A count of this host's accounts: the condition that the one pass tests
// each account for, and the count's own search (its filter made from the
// same condition), which decides it where the pass cannot.
struct AccountCount {
  AccountCondition condition;
  CountQuery own;
};

// The one search over this host's accounts (filter: every account homed
// here), streamed and tallied as the entries arrive, and the counts taken
// from it. Values are compared by hand only where they are plain ASCII
// words (letters and digits), single, under the names asked for, which the
// directory's matching rules compare as ASCII without letter case (exactly,
// for a Boolean); a count that any other value could change is asked of the
// directory with its own search after the pass, in the order of counts.
struct AccountPass {
  std::string filter;
  std::vector<AccountCount> counts;
};

// The last value of attribute in the entries that match filter; a search that
// finds none leaves the member as it was. service names the service whose
// server entry is read ("mailbox"), for a failure to name it.
struct ValueQuery {
  std::string filter;
  std::string_view attribute;
  std::string_view key;
  Fill<std::string> fill;
  std::string_view service;
};

// The longest server name taken from the directory. A server entry is named
// by its host's name, at most 253 bytes; a longer value ends the run rather
// than reach the record: "the directory's name for this host's mailbox
// server is over 4 KiB".
inline constexpr std::size_t kServerNameCap = std::size_t{4} << 10;

// One step of the inventory: a search, and what it fills.
using HourlyStep = std::variant<CountQuery, AccountPass, ValueQuery>;

// The inventory's steps in the order they run: the counts that come before
// the first account count in the table, the one pass over this host's
// accounts where that count stands, the counts after it, then the values.
// Read with each account count in place of the pass that makes it, they
// are the table's 22 searches in table order: 18 counts, then 4 values.
struct HourlyQueries {
  std::vector<HourlyStep> steps;
};

// Forms the steps from this host's name. The name goes into every filter
// through RFC 4515 value escaping, so a name holding * ( ) or \ can neither
// widen a query nor break its syntax; for any real host name the filters are
// exactly the unescaped texts.
HourlyQueries FormHourlyQueries(std::string_view host_name);

// Runs the steps in order on the bound connection and fills the record with
// the answers; stops at the first failed search.
Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record);

}  // namespace tarvik

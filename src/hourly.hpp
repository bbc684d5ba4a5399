// The hourly directory inventory: what this host's directory holds, from
// searches over the run's one bound connection: the counts of this host's
// accounts from one pass over them, the rest one search each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ldap/ldap.hpp"
#include "records.hpp"
#include "tally.hpp"

namespace tarvik {

// Where an answer goes: the member of the record that it fills.
template <class T>
using Fill = T& (*)(HourlyRecord&);

// How many entries match filter, each entry carrying only attribute.
struct CountQuery {
  std::string filter;
  std::string_view attribute;
  Fill<std::int64_t> fill;
  // Set for the counts of this host's accounts, which come from the tally;
  // filter is then the search that decides the count where the tally cannot.
  const AccountCondition* tallied = nullptr;
};

// The last value of attribute in the entries that match filter; a search that
// finds none leaves the member as it was. service names the service whose
// server entry is read ("mailbox"), for a failure to name it.
struct ValueQuery {
  std::string filter;
  std::string_view attribute;
  Fill<std::string> fill;
  std::string_view service;
};

// The longest server name taken from the directory. A server entry is named
// by its host's name, at most 253 bytes; a longer value ends the run rather
// than reach the record: "the directory's name for this host's mailbox
// server is over 4 KiB".
inline constexpr std::size_t kServerNameCap = std::size_t{4} << 10;

// The 22 queries in table order: all counts, then all values; and the one
// search over this host's accounts from which the tallied counts come.
struct HourlyQueries {
  std::vector<CountQuery> counts;
  std::vector<ValueQuery> values;
  std::string accounts;
};

// Forms the queries from this host's name. The name goes into every filter
// through RFC 4515 value escaping, so a name holding * ( ) or \ can neither
// widen a query nor break its syntax; for any real host name the filters are
// exactly the unescaped texts.
HourlyQueries FormHourlyQueries(std::string_view host_name);

// Runs the count queries, then the value queries, on the bound connection,
// and fills the record with the answers; stops at the first failed search.
// The tallied counts come from one search over this host's accounts,
// streamed and counted as they arrive, where the first of them stands in
// the table. Values are compared by hand only where they are plain ASCII
// words (letters and digits), single, under the names asked for, which the
// directory's matching rules compare as ASCII without letter case (exactly,
// for a Boolean); for a count that any other value could change, the
// directory decides with that count's own search instead.
Result<void> RunHourly(ldap::Conn& conn, const HourlyQueries& queries, HourlyRecord& record);

}  // namespace tarvik

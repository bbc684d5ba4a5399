/*
 * Turns numeric LDAP result codes into names and into the failures that the rest of the client
 * returns. CodeError builds the text and asks ResultCodeName for the name, which comes from a
 * binary search of one constant table sorted by code. The response and search code passes in both
 * codes a server sent and codes the client picks itself, such as kTimeout, so a code without a row
 * must still give a usable failure. Nothing here changes after start-up, and calls need no order.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/quote.hpp"
#include "ldap/internal.hpp"
#include "ldap/ldap.hpp"

namespace tarvik::ldap {

namespace {

// One row of the table below. The array's size is written out, so a new row needs it raised too: a
// size too large would leave zeroed rows at the end, whose code 0 breaks the ascending order.
struct CodeName {
  int code;
  // Views a string literal, which lives as long as the program.
  std::string_view name;
};

// Every code a failure text may name, in ascending order.
constexpr std::array<CodeName, 80> kCodeNames{{
    {0, "Success"},
    {1, "Operations Error"},
    {2, "Protocol Error"},
    {3, "Time Limit Exceeded"},
    {4, "Size Limit Exceeded"},
    {5, "Compare False"},
    {6, "Compare True"},
    {7, "Auth Method Not Supported"},
    {8, "Strong Auth Required"},
    {10, "Referral"},
    {11, "Admin Limit Exceeded"},
    {12, "Unavailable Critical Extension"},
    {13, "Confidentiality Required"},
    {14, "Sasl Bind In Progress"},
    {16, "No Such Attribute"},
    {17, "Undefined Attribute Type"},
    {18, "Inappropriate Matching"},
    {19, "Constraint Violation"},
    {20, "Attribute Or Value Exists"},
    {21, "Invalid Attribute Syntax"},
    {32, "No Such Object"},
    {33, "Alias Problem"},
    {34, "Invalid DN Syntax"},
    {35, "Is Leaf"},
    {36, "Alias Dereferencing Problem"},
    {48, "Inappropriate Authentication"},
    {49, "Invalid Credentials"},
    {50, "Insufficient Access Rights"},
    {51, "Busy"},
    {52, "Unavailable"},
    {53, "Unwilling To Perform"},
    {54, "Loop Detect"},
    {60, "Sort Control Missing"},
    {61, "Result Offset Range Error"},
    {64, "Naming Violation"},
    {65, "Object Class Violation"},
    {66, "Not Allowed On Non Leaf"},
    {67, "Not Allowed On RDN"},
    {68, "Entry Already Exists"},
    {69, "Object Class Mods Prohibited"},
    {70, "Results Too Large"},
    {71, "Affects Multiple DSAs"},
    {76, "Failed because of a problem related to the virtual list view"},
    {80, "Other"},
    {81, "Cannot establish a connection"},
    {82, "An error occurred"},
    {83, "LDAP encountered an error while encoding"},
    {84, "LDAP encountered an error while decoding"},
    {85, "LDAP timeout while waiting for a response from the server"},
    {86, "The auth method requested in a bind request is unknown"},
    {87, "An error occurred while encoding the given search filter"},
    {88, "The user canceled the operation"},
    {89, "An invalid parameter was specified"},
    {90, "Out of memory error"},
    {91, "A connection to the server could not be established"},
    {92, "An attempt has been made to use a feature not supported LDAP"},
    {93, "The controls required to perform the requested operation were not found"},
    {94, "No results were returned from the server"},
    {95, "There are more results in the chain of results"},
    {96, "A loop has been detected. For example when following referrals"},
    {97, "The referral hop limit has been exceeded"},
    {100, "Invalid Response"},
    {101, "Ambiguous Response"},
    {112, "Tls Not Supported"},
    {113, "Intermediate Response"},
    {114, "Unknown Type"},
    {118, "Operation was canceled"},
    {119, "Server has no knowledge of the operation requested for cancellation"},
    {120, "Too late to cancel the outstanding operation"},
    {121,
     "The identified operation does not support cancellation or the cancel operation cannot be "
     "performed"},
    {122,
     "An assertion control given in the LDAP operation evaluated to false causing the operation to "
     "not be performed"},
    {123, "Authorization Denied"},
    {200, "Network Error"},
    {201, "Filter Compile Error"},
    {202, "Filter Decompile Error"},
    {203, "Debugging Error"},
    {204, "Unexpected Message"},
    {205, "Unexpected Response"},
    {206, "Empty password not allowed by the client"},
    {4096, "Refresh Required"},
}};

}  // namespace

// The name for code, or an empty string when the table has no row for it.
std::string ResultCodeName(int code) {
  // Finds the first row whose code is not below the one sought, which holds only while the rows
  // ascend.
  const auto* it = std::lower_bound(kCodeNames.begin(), kCodeNames.end(), code,
                                    [](const CodeName& c, int v) { return c.code < v; });
  // The row found may be a neighbour: 9 lands on the row for 10, and 5000 runs off the end, so
  // both give an empty name. The end test must come first, as end() can't be read.
  if (it == kCodeNames.end() || it->code != code) return "";
  return std::string(it->name);
}

Failure CodeError(int code, std::string_view description) {
  std::string text = "LDAP Result Code " + std::to_string(code) + " ";
  // An unknown code adds only what Quote makes of an empty string; the number before it still
  // identifies the failure.
  text += Quote(ResultCodeName(code));
  text += ": ";
  text += description;
  // The code also travels as a number beside the text.
  return Failure{std::move(text), Failure::Kind::kLdap, 0, code};
}

}  // namespace tarvik::ldap

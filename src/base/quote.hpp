// Double-quoted text for messages that show a user-supplied value, so that
// quotes, control characters and bytes that are not UTF-8 stay visible and
// the message stays on one line.
#pragma once

#include <string>
#include <string_view>

namespace tarvik {

// Returns s between double quotes: a backslash before '"' and '\\'; \a \b \f
// \n \r \t \v for those controls; \xNN for other ASCII controls, DEL and each
// byte that is not part of valid UTF-8; \uNNNN or \UNNNNNNNN for non-ASCII
// characters that are not printable; everything else unchanged.
std::string Quote(std::string_view s);

}  // namespace tarvik

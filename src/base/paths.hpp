// Where Zimbra keeps itself on every host: its configuration, its tools and
// its certificate authorities all lie under this one directory.
#pragma once

#include <string_view>

namespace tarvik {

inline constexpr std::string_view kZimbraHome = "/opt/zimbra";

}  // namespace tarvik

// The system's description of an errno value, in English whatever the
// locale, with a lower-case first letter: "no such file or directory".
#pragma once

#include <string>

namespace tarvik {

std::string ErrnoText(int err);

}  // namespace tarvik

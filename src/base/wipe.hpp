// Overwriting what held a secret before the memory is given back or reused:
// the configuration file, its values, the directory password.
#pragma once

#include <string>

namespace tarvik {

// Overwrites the whole of s, its spare capacity included, with zeros in a
// way the compiler may not leave out, then empties it.
void WipeString(std::string& s);

}  // namespace tarvik

// Finds a program on the search path the way the probe's callers expect:
// our own walk of PATH, so that what "not found" means does not depend on
// which libc or shell the host has.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvik::process {

// A name holding "/" is returned as it is, unchecked: starting it reports
// what is wrong with it. Otherwise each absolute element of path (the value
// of PATH, nullptr when unset) is tried in order; empty and relative
// elements, which would name the working directory, are passed over. The
// first entry that exists, is not a directory and has an execute bit wins.
// Unset or empty PATH finds nothing. Gives the program to start, or the
// failure "exec: \"name\": executable file not found in $PATH".
Result<std::string> LookPath(std::string_view name, const char* path);

// The message for a program that no element of PATH holds.
std::string NotFoundText(std::string_view name);

}  // namespace tarvik::process

// The command-line grammar of the probe's boolean flags. The flags are
// declared as data; parsing and the usage text are pure functions, so the
// caller decides what to print and how to exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvik::flag {

// A boolean flag: given as -name, --name, -name=value or --name=value. The
// value pointer must outlive the parse; it is set as the arguments are read.
struct Bool {
  std::string_view name;
  std::string_view usage;
  bool* value;
};

// What the command line asks for, once it is read.
enum class Request {
  kRun,   // the flags ended normally; later arguments are not flags
  kHelp,  // -h, -help or their -- forms, with or without a value
};

// Reads the arguments that follow argument 0, from left to right, up to "--",
// an argument that is not a flag, a help request or the first malformed one.
// A malformed argument fails with the message that tells why, without a line
// feed; nothing after it is read.
Result<Request> Parse(const std::vector<Bool>& flags, const std::vector<std::string>& args);

// The usage text: a heading with argv0, then every flag in order of name with
// its help text on a line of its own.
std::string Usage(std::string_view argv0, const std::vector<Bool>& flags);

}  // namespace tarvik::flag

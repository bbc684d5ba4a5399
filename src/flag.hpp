// The command-line grammar of the probe's boolean flags. The flags are
// declared as data; parsing and the usage text are pure functions, so the
// caller decides what to print and how to exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::flag {

// A boolean flag: given as -name, --name, -name=value or --name=value. The
// value pointer must outlive the parse; it is set as the arguments are read.
struct Bool {
  std::string_view name;
  std::string_view usage;
  bool* value;
};

enum class Outcome {
  kParsed,     // the flags ended normally; later arguments are not flags
  kHelp,       // -h, -help or their -- forms, with or without a value
  kMalformed,  // message tells why; nothing after the bad argument was read
};

struct Result {
  Outcome outcome;
  std::string message;  // set only when Malformed, without a line feed
};

// Reads the arguments that follow argument 0, from left to right, up to "--",
// an argument that is not a flag, a help request or the first malformed one.
Result Parse(const std::vector<Bool>& flags, const std::vector<std::string>& args);

// The usage text: a heading with argv0, then every flag in order of name with
// its help text on a line of its own.
std::string Usage(std::string_view argv0, const std::vector<Bool>& flags);

}  // namespace tarvik::flag

/*
 * Parses boolean command-line switches and formats their usage text. Parse takes the arguments in
 * order, looks each name up with Find and writes through the flag's value pointer at once, so
 * switches ahead of a faulty one keep their new values. The flag list itself is only read; the
 * booleans it points to are the output.
 */
#include "flag.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/quote.hpp"

namespace tarvik::flag {

namespace {

std::optional<bool> ParseBool(std::string_view v) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), v) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), v) != kFalse.end()) return false;
  return std::nullopt;
}

const Bool* Find(const std::vector<Bool>& flags, std::string_view name) {
  // The first entry wins when two share a name.
  const auto it =
      std::find_if(flags.begin(), flags.end(), [name](const Bool& f) { return f.name == name; });
  return it == flags.end() ? nullptr : &*it;
}

Failure Malformed(std::string message) {
  return Failure{std::move(message)};
}

}  // namespace

Result<Request> Parse(const std::vector<Bool>& flags, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // An empty argument, a lone "-" or the first operand ends the parsing without an error, and
    // nothing after it is examined.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view name(arg);
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    // "---v" leaves "-v" once two characters are dropped, and "-=1" leaves "=1"; neither is a
    // name.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Malformed("bad flag syntax: " + arg);
    }
    // An "=" in first place was refused above, so the search starts after it.
    std::optional<std::string_view> value;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      // Only the first "=" splits, so "-v=a=b" has the value "a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Bool* flag = Find(flags, name);
    if (flag == nullptr) {
      // Reached only when the caller defined no flag of that name, so a defined "h" takes
      // precedence.
      if (name == "h" || name == "help") return Request::kHelp;
      return Malformed("flag provided but not defined: -" + std::string(name));
    }
    // A boolean flag never takes the next argument: only "=" gives it a value.
    if (!value) {
      *flag->value = true;
      continue;
    }
    const std::optional<bool> b = ParseBool(*value);
    if (!b) {
      return Malformed("invalid boolean value " + Quote(*value) + " for -" + std::string(name) +
                       ": parse error");
    }
    *flag->value = *b;
  }
  return Request::kRun;
}

std::string Usage(std::string_view argv0, const std::vector<Bool>& flags) {
  // Sorting pointers leaves the caller's list in its own order.
  std::vector<const Bool*> sorted;
  sorted.reserve(flags.size());
  for (const Bool& f : flags) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Bool* a, const Bool* b) { return a->name < b->name; });
  std::string out = "Usage of ";
  out.append(argv0);
  out += ":\n";
  for (const Bool* f : sorted) {
    out += "  -";
    out.append(f->name);
    out += "\n    \t";
    out.append(f->usage);
    out += '\n';
  }
  return out;
}

}  // namespace tarvik::flag

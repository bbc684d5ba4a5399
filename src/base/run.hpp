// What the two programs' drivers (tarvik.cpp, companion/textfile.cpp) share of a
// run's plumbing: the standard descriptors, the exit statuses, the usage
// exits, the end of a run that failed and the fatal line for memory running
// out. Each driver's main and Run call these where its run ends, so that
// every way a run ends is read in that driver.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/result.hpp"

namespace tarvik {

// Exit statuses; schedulers and scripts branch on them. A failure ends the
// run with the fatal line and kFatalStatus (1), or by the stop signal that
// stopped it (see End).
// What was asked for was done: a record printed, a file written, or the
// usage text that was asked for.
inline constexpr int kExitDone = 0;
// A malformed command line: the usage text, after what is wrong with it.
inline constexpr int kExitBadCommandLine = 2;

// A scheduler or a shell (`>&-`) may start a program with 0, 1 or 2 closed.
// The first descriptor opened later (a socket, a pipe, a temporary file)
// would then take that number and receive what is meant for standard output
// or standard error. Opens each closed one on /dev/null; exits with
// kFatalStatus, saying nothing, should that fail. The first thing main does.
void EnsureStandardDescriptors();

// The command line's arguments, the program's name left out.
std::vector<std::string> Arguments(int argc, char** argv);

// The end of a run that failed: by the stop signal that stopped it (as
// DieOf), else with the fatal line.
[[noreturn]] void End(const Failure& failure);

// The value of r, or the run ends here with its failure.
template <class T>
T OrEnd(Result<T> r) {
  if (!r.Ok()) End(r.Fault());
  return std::move(r).Value();
}

inline void OrEnd(const Result<void>& r) {
  if (!r.Ok()) End(r.Fault());
}

// Writes text (the usage text, after what is wrong with the command line)
// on standard error and exits with status at once: what the run holds open
// (a directory connection) is left to the end of the process, as the fatal
// line leaves it.
[[noreturn]] void ExitWithUsage(std::string_view text, int status);

// The fatal line for an allocation that failed, "out of memory while
// DOING" ("out of memory" when doing is empty), composed without
// allocating; for main's catch of std::bad_alloc and std::length_error (a
// size past what an allocation may ask for: the same shortage).
[[noreturn]] void OutOfMemory(std::string_view doing);

}  // namespace tarvik

// The one way a run reports a failure: a dated line on standard error, then
// exit status 1 at once, with no clean-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// "YYYY/MM/DD HH:MM:SS " in local time, the prefix of every log line.
std::string LogPrefix();

// The message of a line as LogLine writes it, given without its line feed:
// what follows the date and time, or nullopt when line does not begin with
// them. The one reader of the line's format, for whatever reads the lines
// back (tarvik-textfile reads the probe's, the tests both programs').
std::optional<std::string_view> LoggedMessage(std::string_view line);

// Writes the prefix, msg and a line feed (unless msg already ends in one) on
// standard error as one write. For events that do not stop the run. Control
// characters in msg (a line feed other than a final one, say) are written
// escaped, as \n, \r, \t or \xHH, so that the line stays one line; a
// message without any is written as it is. Allocates nothing when memory
// has run out.
void LogLine(std::string_view msg);

// msg with its control characters escaped as LogLine writes them, for a
// text from outside that goes into a line of another report.
std::string EscapeControls(std::string_view msg);

// The exit status of a run that ends with the fatal line.
inline constexpr int kFatalStatus = 1;

// Writes text on standard error in one write, so that it is never
// interleaved with another writer's. A short write to a closed or full
// standard error cannot be reported anywhere, so it is not retried, and a
// closed pipe there does not raise SIGPIPE.
void WriteStderr(std::string_view text);

// LogLine, then _exit(kFatalStatus): no destructors, no atexit handlers, no flushing of
// anything else, so nothing can reach standard output after a failure.
[[noreturn]] void Fatal(std::string_view msg);

// Ends the process by sig, a stop signal that arrived while a child ran and
// was taken then, as it would have ended it without the child: its default
// action, with no clean-up. Exits with 128 + sig should the signal not end
// the process.
[[noreturn]] void DieOf(int sig);

}  // namespace tarvik

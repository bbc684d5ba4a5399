// How a child's end reads in a failure message: "exit status 3",
// "signal: killed", "signal: segmentation fault (core dumped)".
#pragma once

#include <string>

namespace tarvik::process {

// Empty for a child that exited with status 0: the one success.
std::string WaitStatusText(int wait_status);

// Lower-case description of a signal from our own table, so that messages
// do not change with the locale or the libc; "signal N" for one we do not
// name.
std::string SignalText(int sig);

}  // namespace tarvik::process

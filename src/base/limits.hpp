// The probe's own time bounds, and the one way tests may make them shorter.
//
// A test that shows what happens when a directory goes silent or a tool never
// ends cannot wait minutes, so each bound can be cut by an environment
// variable. It can only be cut: a value that is not a whole number of
// milliseconds, is zero, or is not below the bound leaves the bound as it is,
// so no environment can lengthen or remove a bound of an installed probe.
#pragma once

#include <chrono>
#include <string>

namespace tarvik::limits {

// The bound, or the shorter one that the environment variable asks for.
std::chrono::milliseconds Shortened(const char* variable, std::chrono::milliseconds bound);

// A bound as a failure names it: "120 seconds", or "250 milliseconds" for
// one that a test shortened to a part of a second.
std::string DurationText(std::chrono::milliseconds bound);

// Time to connect to the directory: every address its name resolves to,
// together.
inline constexpr std::chrono::seconds kConnectTime{60};

// Silence allowed while a directory request waits for a byte of its answer.
inline constexpr std::chrono::milliseconds kLdapSilence = std::chrono::seconds(120);
inline constexpr const char* kLdapSilenceVariable = "TARVIK_TEST_LDAP_SILENCE_MS";

// Run time allowed to one administration command.
inline constexpr std::chrono::milliseconds kCommandTime = std::chrono::seconds(300);
inline constexpr const char* kCommandTimeVariable = "TARVIK_TEST_COMMAND_TIME_MS";

// Time allowed to write the record on standard output: a reader that takes
// nothing (a pipe that nobody reads) cannot hold a run longer.
inline constexpr std::chrono::milliseconds kOutputTime = std::chrono::seconds(120);
inline constexpr const char* kOutputTimeVariable = "TARVIK_TEST_OUTPUT_TIME_MS";

// Time a command is given to end after it was asked to, before it is killed.
inline constexpr std::chrono::milliseconds kCommandGrace = std::chrono::seconds(10);
inline constexpr const char* kCommandGraceVariable = "TARVIK_TEST_COMMAND_GRACE_MS";

}  // namespace tarvik::limits

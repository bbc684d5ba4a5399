// The suite's tool and the mail server's control tool, run as user zimbra
// through sudo: what the daily report asks of the host.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvik {

// The most standard output taken of each tool. The suite answers in a few
// KiB (1.5 KiB the largest of the answers the tests model on it) and
// zmcontrol -v in one line of about 90 bytes; the bounds are hundreds of
// times that, and keep each answer, and so every text of the daily record,
// small enough for a time-series pipeline and the run's memory small.
inline constexpr std::size_t kSuiteAnswerCap = std::size_t{1} << 20;
inline constexpr std::size_t kReleaseCap = std::size_t{64} << 10;

// What every tool's command line starts with: it runs as the user zimbra.
inline constexpr std::array<std::string_view, 3> kAsZimbra = {"sudo", "-u", "zimbra"};

// Standard output of a command that succeeded, byte for byte, or why it did
// not: the runner's status text alone, the tool's own standard error dropped.
// A tool that prints more than its cap is ended, and the failure names it:
// "/opt/zimbra/bin/zmcontrol -v: output over 64 KiB".
// sudo -u zimbra /opt/zimbra/bin/morvctl --json <module> <cmd>
Result<std::string> RunMorvctl(std::string_view module, std::string_view cmd);

// sudo -u zimbra /opt/zimbra/bin/zmcontrol <cmd>
Result<std::string> RunZmcontrol(std::string_view cmd);

}  // namespace tarvik

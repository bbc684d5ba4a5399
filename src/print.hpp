// Printing a record: compact JSON and one line feed, in one write on
// standard output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/writer.hpp"

namespace tarvik {

// Writes line on standard output, within limits::kOutputTime (120 s). A
// write that fails, takes nothing, or is not read within the bound is a
// failure: a scheduler that got no record must not be told the run
// succeeded.
Result<void> WriteStdout(std::string_view line);

// The longest record printed, line feed included. A real hourly record is
// about 0.7 KB and a daily one about 2 KB; a time-series pipeline takes
// neither a line nor a text field of many megabytes (InfluxDB stops a
// string field at 64 KiB), so a record past this is a fault of what the
// directory or a tool said: "the daily record is over 1 MiB, not printed".
inline constexpr std::size_t kRecordCap = std::size_t{1} << 20;

// Prints record, which what names ("daily record") if it is too long.
template <json::Record R>
Result<void> PrintRecord(const R& record, std::string_view what) {
  std::string line = json::Encode(record);
  line.push_back('\n');
  if (line.size() > kRecordCap) {
    return Failure{"the " + std::string(what) + " is over 1 MiB, not printed"};
  }
  return WriteStdout(line);
}

}  // namespace tarvik

// Printing a record: compact JSON and one line feed, in one write on
// standard output.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "json/writer.hpp"

namespace tarvik {

// Writes line on standard output. A write that fails or comes up short is a
// failure: a scheduler that got no record must not be told the run
// succeeded.
Result<void> WriteStdout(std::string_view line);

template <json::Record R>
Result<void> PrintRecord(const R& record) {
  std::string line = json::Encode(record);
  line.push_back('\n');
  return WriteStdout(line);
}

}  // namespace tarvik

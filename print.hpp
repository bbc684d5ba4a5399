// Printing a record: compact JSON and one line feed, in one write on
// standard output.
#pragma once

#include <string_view>

#include "pkg/json/writer.hpp"

namespace tarvik {

// Writes line on standard output. A write that fails or comes up short ends
// the run with the fatal line: a scheduler that got no record must not be
// told the run succeeded.
void WriteStdout(std::string_view line);

template <json::Record R>
void PrintRecord(const R& record) {
  std::string line = json::Encode(record);
  line.push_back('\n');
  WriteStdout(line);
}

}  // namespace tarvik

// The Prometheus text exposition format (version 0.0.4), as node_exporter's
// textfile collector reads it, and the one way such a file is replaced: a
// temporary file in the same directory, flushed to disk, then renamed over
// the old one, so that a reader sees the old file or the new one, never a
// part of either.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarvik::promtext {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  Labels labels;
  std::string value;  // a number as the format writes it: "12", "0.25"
};

// One metric name with its help text and its samples. Every family this
// program writes is a gauge: it is what the host held at the time of the run.
struct Family {
  std::string name;
  std::string help;
  std::vector<Sample> samples;
};

// The file's text: for each family that has samples, its # HELP and # TYPE
// lines and one line per sample, in the order given. Label values are
// escaped (\\, \", \n) and bytes that are not valid UTF-8 become U+FFFD, as
// the format requires valid UTF-8.
std::string Format(const std::vector<Family>& families);

// A number in the shortest form that reads back as the same double.
std::string Number(double value);

// A sample read back from a file's text, its label values unescaped.
struct Reading {
  std::string name;
  Labels labels;
  double value = 0;
  [[nodiscard]] std::optional<std::string> Label(std::string_view key) const;
};

// The samples of a file's text, as node_exporter reads them: comments,
// lines that are not samples, and samples whose value is not a finite
// number are passed over; a timestamp after the value is allowed.
std::vector<Reading> Read(std::string_view text);

// The value written for the sample name{labels} in a file's text, where
// labels is the sample's label set exactly as Format writes it; nullopt when
// there is no such sample or its value is not a finite number.
std::optional<double> FindValue(std::string_view text, std::string_view name, const Labels& labels);

// Replaces dir/name with text, mode 0644: written to a temporary file in
// dir whose name does not end in ".prom" (the collector passes over it),
// fsync'ed, renamed over dir/name, and the directory fsync'ed. On failure
// the temporary file is removed and the old file stays as it was.
Result<void> WriteAtomically(const std::string& dir, const std::string& name,
                             std::string_view text);

// Removes the temporary files of dir/name that a run killed between their
// creation and the rename left behind: regular files named as
// WriteAtomically names them, owned by this user, last changed longer ago
// than older_than, which is to be longer than a run can last, so that a
// run still going keeps its own. What cannot be removed is left for the
// next run: this is housekeeping, not the run's result.
void RemoveStaleTemporaries(const std::string& dir, const std::string& name,
                            std::chrono::seconds older_than);

// The file's text, or empty when it does not exist or cannot be read; at
// most max_bytes of it.
std::string ReadSmallFile(const std::string& path, std::size_t max_bytes);

}  // namespace tarvik::promtext

/*
 * Delivers a probe run to Zabbix by running zabbix_sender on a temporary input file.
 * ReadSenderConfig comes first, since what it finds decides both the sender's arguments and the
 * name used in failure messages. SenderValues then turns the run and the last success into input
 * lines, and SendValues writes them to a file, runs the sender and condenses its output into a
 * one-line reason when it fails.
 */
#include "companion/zabbix.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "budgets.hpp"
#include "json/writer.hpp"
#include "process/process.hpp"
#include "promtext/promtext.hpp"

namespace tarvik {
namespace {

// The template's trapper items of a mode.
std::string RecordKey(const std::string& mode) {
  return "tarvik.record[" + mode + "]";
}
std::string RunKey(const std::string& mode) {
  return "tarvik.run[" + mode + "]";
}

// A configuration larger than this is not one to read for two names.
constexpr std::size_t kConfigMax = std::size_t{1} << 20;
// zabbix_sender's output, with -vv a few lines per connection.
constexpr std::size_t kSenderOutputCap = std::size_t{1} << 20;

// One line of the input file: the host "-" (zabbix_sender's -s, or
// Hostname= of its configuration), the key, and the value quoted as
// zabbix_sender reads a quoted field.
void AppendLine(std::string& out, const std::string& key, std::string_view value) {
  // The key is written unquoted, so it must hold no space. A value of {"a":1} is written as
  // "{\"a\":1}", and a backslash already in the JSON is doubled, so the sender's unquoting gives
  // back the same text.
  out += "- " + key + " \"";
  for (const char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out += "\"\n";
}

// Calls f with each line of text, without its line feed.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    // "a\n\nb\n" gives "a", "" and "b": empty lines are passed on, a final line feed adds none,
    // and a last line without one is still seen.
    const std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
}

// Returns a view into the caller's text, which must outlive it. The carriage return is dropped at
// the end only, so files with CRLF line ends read like the others.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// What zabbix_sender said of its failure: its "Unable to ..." line (which
// names the address and the cause), else the server's answer, else its last
// line, without its "zabbix_sender [PID]: DEBUG: " start.
std::string SenderSays(std::string_view output) {
  std::string_view unable;
  std::string_view response;
  std::string_view last;
  // Later matches overwrite earlier ones, so the last line of each sort is what remains.
  ForEachLine(output, [&](std::string_view line) {
    line = Trimmed(line);
    if (line.empty()) return;
    last = line;
    if (const std::size_t at = line.find("Unable to "); at != std::string_view::npos) {
      unable = line.substr(at);
    }
    if (line.starts_with("Response from ")) response = line;
  });
  std::string_view says = !unable.empty() ? unable : !response.empty() ? response : last;
  // Cut before escaping, so that no escape sequence is split; the result can therefore be longer
  // than kWhyMax.
  if (says.size() > kWhyMax) says = says.substr(0, kWhyMax);
  return EscapeControls(says);
}

// Stands in for Hostname= when the configuration has none; Zabbix matches values to a host by this
// name.
std::string NodeName() {
  utsname u{};
  if (uname(&u) != 0) return "localhost";
  return u.nodename;
}

// The input file, in the temporary directory: zabbix_sender reads it by
// name. Removed when this goes.
class ValuesFile {
 public:
  Result<void> Write(std::string_view values) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / "tarvik-zabbix.XXXXXX").string();
    // mkstemp replaces the X's in name with the characters it chose, so the path is known only
    // after the call.
    Fd fd(mkstemp(name.data()));
    if (fd.Get() < 0) return Failure{"create a file in " + dir.string() + ": " + ErrnoText(errno)};
    // Set only once the file exists, so the destructor never unlinks a name that was not created,
    // and before the write, so that a failed write still gets its file removed.
    path_ = name;
    TARVIK_RETURN_IF_ERROR(WriteAll(fd.Get(), values, path_));
    // Some file systems report a failed write only at close, so the result counts as part of the
    // write.
    if (fd.Close() != 0) return Failure{"write " + path_ + ": " + ErrnoText(errno)};
    return {};
  }
  [[nodiscard]] const std::string& Path() const { return path_; }
  ValuesFile() = default;
  // A copy would unlink the same path, taking the file away from the other owner.
  ValuesFile(const ValuesFile&) = delete;
  ValuesFile& operator=(const ValuesFile&) = delete;
  ~ValuesFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

 private:
  std::string path_;
};

}  // namespace

SenderSettings ReadSenderSettings(std::string_view text) {
  SenderSettings settings;
  ForEachLine(text, [&](std::string_view line) {
    line = Trimmed(line);
    // Splits at the first equals sign, so "TLSPSKFile = /a=b" gives the value "/a=b". A line
    // without one is skipped, and a repeated name keeps its last value. Text after a # further
    // along the line stays in the value.
    const std::size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) return;
    settings.insert_or_assign(std::string(Trimmed(line.substr(0, eq))),
                              std::string(Trimmed(line.substr(eq + 1))));
  });
  return settings;
}

Result<SenderConfig> ReadSenderConfig(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) {
    return Failure{"cannot read " + path + ": " + ErrnoText(errno) +
                   ": copy /usr/share/doc/tarvik/examples/zabbix/zabbix_sender.conf there and "
                   "set ServerActive= and Hostname="};
  }
  const SenderSettings settings = ReadSenderSettings(promtext::ReadSmallFile(path, kConfigMax));
  SenderConfig config{path, "", settings.contains("Hostname")};
  if (const auto server = settings.find("ServerActive"); server != settings.end()) {
    const std::string_view value = server->second;
    // Cut and escaped because SendValues puts it in its failure text; the sender reads the address
    // from the file itself.
    config.server = EscapeControls(value.substr(0, std::min(value.size(), kWhyMax)));
  }
  return config;
}

std::string SenderValues(const ProbeRun& run, const std::optional<LastSuccess>& last) {
  std::string out;
  // A failed run sends no record line, so the record item keeps its previous value in Zabbix; the
  // last success travels inside the run item instead.
  if (run.Ok()) AppendLine(out, RecordKey(run.mode), run.record);
  std::string value = R"({"success":)";
  value += run.Ok() ? "1" : "0";
  value += R"(,"seconds":)" + promtext::Number(run.seconds) + R"(,"message":)";
  json::AppendString(value, run.reason);
  if (last) value += R"(,"last_success":)" + LastSuccessJson(*last);
  value += '}';
  AppendLine(out, RunKey(run.mode), value);
  return out;
}

Result<void> SendValues(const SenderConfig& config, std::string_view values) {
  const std::string to = "zabbix_sender failed: sending to " +
                         (config.server.empty() ? "the server of " + config.path : config.server) +
                         ": ";
  // Declared here so that the file lives until the sender has ended, and is removed on every
  // return below.
  ValuesFile file;
  if (Result<void> written = file.Write(values); !written.Ok()) {
    return Failure{to + written.Fault().text};
  }
  // The -vv output is what SenderSays searches for the cause. The -t value is the sender's own
  // timeout, while time_limit below bounds the whole process.
  std::vector<std::string> argv = {"zabbix_sender",
                                   "-vv",
                                   "-c",
                                   config.path,
                                   "-t",
                                   std::to_string(budget::kSenderTimeout.count()),
                                   "-i",
                                   file.Path()};
  // The "-" host in each input line needs a name from somewhere. -s would override Hostname=, so
  // it is passed only when the configuration has none.
  if (!config.has_hostname) {
    argv.emplace_back("-s");
    argv.push_back(NodeName());
  }
  process::Options options;
  options.stdout_cap = kSenderOutputCap;
  options.time_limit = budget::kSenderTime;
  const Result<process::Exit> run = process::Run(argv, options);
  Result<void> verdict = run.Ok() ? process::Verdict(run.Value()) : run.Fault();
  if (verdict.Ok()) return {};
  // Handed back untouched, because callers recognise a stop signal by this kind and add nothing to
  // it.
  if (verdict.Fault().kind == Failure::Kind::kStopped) return std::move(verdict).Fault();
  std::string why = to + EscapeControls(verdict.Fault().text);
  // Without a finished process there is no output to quote. The last standard error line is
  // appended at the end, so it is the fallback when no better line is found.
  if (run.Ok()) {
    const std::string says =
        SenderSays(run.Value().stdout_text + "\n" + run.Value().stderr_last_line);
    if (!says.empty()) why += ": " + says;
  }
  return Failure{why, verdict.Fault().kind};
}

}  // namespace tarvik

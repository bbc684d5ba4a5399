// Running the built binary the way a scheduler would, inside tests/sandbox:
// /opt/zimbra is ours to fill, and what it prints is captured apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/harness/files.hpp"

namespace tarvik::testing {

// The peak resident size a run that the probe's bounds hold may reach: well
// under the units' MemoryMax=64M. Under AddressSanitizer, whose shadow memory
// and quarantine multiply the probe's own, the peak is printed but not
// checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxRssKib = 1L << 40;
#else
constexpr long kMaxRssKib = 48L * 1024;
#endif

// A finished run and what it cost.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;         // the exit status; 128 + N for a signal
  long max_rss_kib = 0;    // the program's peak resident size, as wait4 reports it
  double cpu_seconds = 0;  // its processor time, user and system, likewise
  double seconds = 0;      // the wall-clock time of the run
};

using Keys = std::vector<std::pair<std::string, std::string>>;

// The configuration that a test directory answers to: host
// mail.example.com, the directory on 127.0.0.1 and its bind password.
Keys GoodKeys(std::string_view host = "mail.example.com");

// localconfig.xml text holding keys in order.
std::string ConfigXml(const Keys& keys);

// Writes /opt/zimbra/conf/localconfig.xml.
void WriteConfig(std::string_view xml);
inline void WriteConfig(const Keys& keys) {
  WriteConfig(ConfigXml(keys));
}

// Writes the good configuration with the directory at ldap_host (a stand-in
// server's address, say) and, when given, another bind password.
inline void WriteConfigFor(std::string_view ldap_host, std::string_view password = {}) {
  Keys keys = GoodKeys();
  keys[1].second = ldap_host;
  if (!password.empty()) keys[2].second = password;
  WriteConfig(keys);
}

// A file of the source tree, named from its top.
std::string SourcePath(const std::string& relative);

// tests/fixtures/<name>, and its content.
std::string FixturePath(const std::string& name);
inline std::string Fixture(const std::string& name) {
  return ReadFile(FixturePath(name));
}

// The built tarvik. Throws when it has not been built: every run would
// fail in its own way, or leave a stand-in server waiting for it.
std::string TarvikPath();

// The small fixed environment that tarvik runs in: the built binary's
// directory and the stand-in sudo first on PATH, UTC, a UTF-8 locale; extra
// items come last, and the runs below keep the last item of a name.
std::vector<std::string> TarvikEnv(const std::vector<std::string>& extra = {});

// The built tarvik's command line and environment in the form posix_spawn
// takes, for a start that a test arranges itself. argv and envp point into
// args and env, so a command is never copied (moving keeps the strings
// where they are).
struct TarvikCommand {
  std::string bin;
  std::vector<std::string> args;  // bin first
  std::vector<std::string> env;
  std::vector<char*> argv;  // null-terminated
  std::vector<char*> envp;  // null-terminated

  TarvikCommand() = default;
  TarvikCommand(const TarvikCommand&) = delete;
  TarvikCommand& operator=(const TarvikCommand&) = delete;
  TarvikCommand(TarvikCommand&&) = default;
  TarvikCommand& operator=(TarvikCommand&&) = default;
  ~TarvikCommand() = default;
};
TarvikCommand SpawnableTarvik(const std::vector<std::string>& args,
                              const std::vector<std::string>& extra_env = {});

// Runs the file program with argv (argv[0] as the program sees it) and env
// as its whole environment, through process::Run: standard input from
// /dev/null, both outputs collected, ended after limits::kCommandTime.
// Throws when it could not be run, or was ended at one of process::Run's
// bounds rather than by itself.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env);

// Runs the built tarvik with args (argument 0 is "tarvik") in TarvikEnv's
// environment with extra_env added; an extra item replaces a fixed one of
// the same name (PATH, say) in its place. The variables named in unset_env
// are left out of tarvik's environment altogether.
Outcome RunTarvik(const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {},
                  const std::vector<std::string>& unset_env = {});

// The message of a fatal line: err without its "YYYY/MM/DD HH:MM:SS "
// prefix. Gives "<not a dated line> ..." when err has no such prefix or is
// more than one line.
std::string FatalMessage(const std::string& err);

// The five-line usage text for argument 0 "tarvik".
std::string Usage();

// The json_string_fields of the block of the Telegraf example
// (packaging/telegraf/tarvik.conf) that runs tarvik -MODE, in order; empty
// when no block runs it.
std::vector<std::string> TelegrafStringFields(std::string_view mode);

// The fields of a printed record under the names Telegraf's JSON parser
// gives them (nested keys joined with "_"), in document order: all of them,
// or only the strings and booleans, which that parser drops unless
// json_string_fields names them.
std::vector<std::string> RecordFields(std::string_view record, bool strings_and_booleans_only);

// Whether word stands in text with neither a letter, a digit nor "_" on
// either side.
bool HasWord(std::string_view text, std::string_view word);

}  // namespace tarvik::testing

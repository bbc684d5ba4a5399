/*
 * Prepares configuration for end-to-end tests, runs the built tarvik and takes its output apart
 * for checking. Key lists become localconfig.xml text, written to one fixed path that every later
 * run shares, so a test writes its configuration before starting the program. RunTarvik builds a
 * small environment and hands over to RunProgram, which turns the result of process::Run into an
 * Outcome; SpawnableTarvik prepares the same start for tests that spawn the process themselves.
 * The paths come from two environment variables, and the helpers that need them throw when they
 * are unset. The remaining functions compare printed records with the Telegraf example and search
 * text for whole words.
 */
#include "tests/e2e/run.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "process/internal.hpp"
#include "tests/harness/dated.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {

// The order is part of the contract: WriteConfigFor and the secrets test replace the host and the
// password by index, as keys[1] and keys[2].
Keys GoodKeys(std::string_view host) {
  return {{"zimbra_server_hostname", std::string(host)},
          {"ldap_host", "127.0.0.1"},
          {"zimbra_ldap_password", Slapd::kPassword}};
}

std::string ConfigXml(const Keys& keys) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<localconfig>\n";
  for (const auto& [name, value] : keys) {
    // Names and values go in as given, with no XML escaping.
    xml.append("  <key name=\"").append(name).append("\">\n    <value>");
    xml.append(value).append("</value>\n  </key>\n");
  }
  return xml + "</localconfig>\n";
}

std::string SourcePath(const std::string& relative) {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("run under ctest");
  return std::string(src) + "/" + relative;
}

std::string FixturePath(const std::string& name) {
  return SourcePath("tests/fixtures/" + name);
}

void WriteConfig(std::string_view xml) {
  WriteFile("/opt/zimbra/conf/localconfig.xml", xml);
}

std::string TarvikPath() {
  const char* bin = std::getenv("TARVIK_BINARY_DIR");
  if (bin == nullptr) throw std::runtime_error("run under ctest");
  std::string path = std::string(bin) + "/tarvik";
  if (access(path.c_str(), X_OK) != 0) throw std::runtime_error("no built tarvik in " + path);
  return path;
}

std::vector<std::string> TarvikEnv(const std::vector<std::string>& extra) {
  const char* bin = std::getenv("TARVIK_BINARY_DIR");
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  if (bin == nullptr || src == nullptr) throw std::runtime_error("run under ctest");
  // The stand-in sudo comes first, as the real one would be found on a host.
  std::vector<std::string> env = {
      "PATH=" + std::string(bin) + ":" + src + "/tests/standins:/usr/bin:/bin", "TZ=UTC",
      "LANG=C.UTF-8"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TarvikCommand SpawnableTarvik(const std::vector<std::string>& args,
                              const std::vector<std::string>& extra_env) {
  TarvikCommand c;
  c.bin = TarvikPath();
  c.env = process::DedupeEnv(TarvikEnv(extra_env));
  c.args = {c.bin};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.argv.reserve(c.args.size() + 1);
  // Pointers are taken only once args is complete. A later insertion could reallocate the vector
  // and move its strings, leaving argv dangling; the same holds for env and envp below.
  for (auto& a : c.args) c.argv.push_back(a.data());
  c.argv.push_back(nullptr);
  c.envp.reserve(c.env.size() + 1);
  for (auto& e : c.env) c.envp.push_back(e.data());
  c.envp.push_back(nullptr);
  return c;
}

Outcome RunProgram(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
  process::Options options;
  options.program = program;
  options.env = env;
  const auto start = std::chrono::steady_clock::now();
  Result<process::Exit> run = process::Run(argv, options);
  const auto end = std::chrono::steady_clock::now();
  if (!run.Ok()) throw std::runtime_error("cannot run " + program + ": " + run.Fault().text);
  process::Exit& e = run.Value();
  // A run that was cut short throws here, so a signal status in an Outcome never stands for a stop
  // by the harness.
  if (e.cut != process::Cut::kNone || e.stop_signal != 0) {
    throw std::runtime_error(program +
                             " was ended by the harness: " + process::Verdict(e).Fault().text);
  }
  Outcome o{std::move(e.stdout_text),
            std::move(e.stderr_text),
            -1,
            e.max_rss_kib,
            std::chrono::duration<double>(e.cpu_time).count(),
            std::chrono::duration<double>(end - start).count()};
  // An exit with code 3 gives 3, and death by SIGKILL (9) gives 137. The two cases exclude each
  // other, and -1 stays if neither holds.
  if (WIFEXITED(e.wait_status)) o.status = WEXITSTATUS(e.wait_status);
  if (WIFSIGNALED(e.wait_status)) o.status = 128 + WTERMSIG(e.wait_status);
  return o;
}

Outcome RunTarvik(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                  const std::vector<std::string>& unset_env) {
  std::vector<std::string> env = TarvikEnv(extra_env);
  // This comes after the extras are added, so a name in both lists ends up unset. Only the part
  // before "=" is compared: "TZ=UTC" goes when unset_env holds "TZ".
  std::erase_if(env, [&](const std::string& item) {
    const std::string name = item.substr(0, item.find('='));
    return std::find(unset_env.begin(), unset_env.end(), name) != unset_env.end();
  });
  std::vector<std::string> argv = {"tarvik"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(TarvikPath(), argv, env);
}

std::string FatalMessage(const std::string& err) {
  std::optional<std::string> message = DatedMessage(err);
  return message ? *message : "<not a dated line> " + err;
}

std::string Usage() {
  return "Usage of tarvik:\n"
         "  -daily\n"
         "    \tDaily excecution\n"
         "  -hourly\n"
         "    \tHourly excecution\n";
}

namespace {

// Recurses into objects only. {"a":{"b":1,"c":"x"}} gives a_b and a_c, or just a_c with the flag
// set. An array counts as one leaf under its own name, and an empty object adds nothing.
void Flatten(const nlohmann::ordered_json& value, const std::string& name,
             bool strings_and_booleans_only, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::string joined = name;
      if (!joined.empty()) joined += '_';
      joined += key;
      Flatten(member, joined, strings_and_booleans_only, out);
    }
  } else if (!strings_and_booleans_only || value.is_string() || value.is_boolean()) {
    out.push_back(name);
  }
}

// Plain ASCII ranges keep the answer independent of the locale; bytes of multi-byte UTF-8
// characters do not count as word bytes.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> TelegrafStringFields(std::string_view mode) {
  const std::string conf = ReadFile(SourcePath("packaging/telegraf/tarvik.conf"));
  // Matched as exact text, spacing included. The closing quote and bracket keep a mode from
  // matching a longer one that starts the same way.
  const std::string command =
      "commands = [\"sudo -n -u tarvik /usr/bin/tarvik -" + std::string(mode) + "\"]";
  std::size_t at = 0;
  while ((at = conf.find("[[inputs.exec]]", at)) != std::string::npos) {
    // Steps past this header's first bracket, so the next search finds the following block rather
    // than this one again.
    at += 1;
    const std::size_t end = conf.find("[[inputs.exec]]", at);
    const std::string block = conf.substr(at, end == std::string::npos ? end : end - at);
    if (block.find(command) == std::string::npos) continue;
    std::vector<std::string> fields;
    const std::size_t list = block.find("json_string_fields = [");
    if (list == std::string::npos) return fields;
    const std::size_t close = block.find(']', list);
    // Quotes are taken in pairs. For ["a", "b"], q opens a and r closes it; moving q to r makes
    // the next step land on the quote opening b, not on the separator.
    for (std::size_t q = block.find('"', list); q < close; q = block.find('"', q + 1)) {
      const std::size_t r = block.find('"', q + 1);
      fields.push_back(block.substr(q + 1, r - q - 1));
      q = r;
    }
    return fields;
  }
  return {};
}

std::vector<std::string> RecordFields(std::string_view record, bool strings_and_booleans_only) {
  // Keys in document order, as the record prints them.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(record);
  std::vector<std::string> out;
  Flatten(doc, "", strings_and_booleans_only, out);
  return out;
}

bool HasWord(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    // For "cat" in "concat cat", the find at 3 fails because "n" precedes it, and the search goes
    // on to 7, where a space precedes it and the text ends after it.
    const bool starts = at == 0 || !IsWordByte(text[at - 1]);
    const std::size_t after = at + word.size();
    if (starts && (after == text.size() || !IsWordByte(text[after]))) return true;
  }
  return false;
}

}  // namespace tarvik::testing

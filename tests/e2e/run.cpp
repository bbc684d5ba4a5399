#include "tests/e2e/run.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "pkg/process/internal.hpp"
#include "tests/harness/dated.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {

Keys GoodKeys(std::string_view host) {
  return {{"zimbra_server_hostname", std::string(host)},
          {"ldap_host", "127.0.0.1"},
          {"zimbra_ldap_password", Slapd::kPassword}};
}

std::string ConfigXml(const Keys& keys) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<localconfig>\n";
  for (const auto& [name, value] : keys) {
    xml.append("  <key name=\"").append(name).append("\">\n    <value>");
    xml.append(value).append("</value>\n  </key>\n");
  }
  return xml + "</localconfig>\n";
}

std::string FixturePath(const std::string& name) {
  const char* src = std::getenv("TARVIK_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("run under ctest");
  return std::string(src) + "/tests/fixtures/" + name;
}

void WriteConfig(std::string_view xml) {
  WriteFile("/opt/zimbra/conf/localconfig.xml", xml);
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

Outcome OutcomeOf(process::Exit e) {
  Outcome o{std::move(e.stdout_text), std::move(e.stderr_text), -1, e.max_rss_kib};
  if (WIFEXITED(e.wait_status)) o.status = WEXITSTATUS(e.wait_status);
  if (WIFSIGNALED(e.wait_status)) o.status = 128 + WTERMSIG(e.wait_status);
  return o;
}

Outcome RunTarvik(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                  const std::vector<std::string>& unset_env) {
  std::vector<std::string> env = TarvikEnv(extra_env);
  const std::string path = env[0].substr(5);
  std::erase_if(env, [&](const std::string& item) {
    const std::string name = item.substr(0, item.find('='));
    return std::find(unset_env.begin(), unset_env.end(), name) != unset_env.end();
  });
  std::vector<std::string> argv = {"tarvik"};
  argv.insert(argv.end(), args.begin(), args.end());
  // RunWithEnv looks "tarvik" up on the test's own PATH: set it there for
  // the call alone.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  process::Exit e = process::RunWithEnv(argv, env);
  setenv("PATH", saved.c_str(), 1);
  if (e.wait_status == -1) throw std::runtime_error("cannot run tarvik: " + e.err);
  return OutcomeOf(std::move(e));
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

}  // namespace tarvik::testing

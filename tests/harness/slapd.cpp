#include "tests/harness/slapd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tarvik::testing {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs run-slapd with args; true if it exits with status 0. Its messages
// go where the test's go; the pid it prints is not needed.
bool RunScript(std::vector<std::string> args) {
  args.insert(args.begin(), TARVIK_RUN_SLAPD);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Slapd::Slapd(std::string_view entries, std::string_view extraConf) {
  std::string templ = (std::filesystem::temp_directory_path() / "tarvik-slapd-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  std::string ldif = ReadFile(TARVIK_SLAPD_DIR "/base.ldif");
  ldif += "\n";
  ldif += entries;
  WriteFile(dir_ + "/data.ldif", ldif);
  std::vector<std::string> args = {"start", dir_, dir_ + "/data.ldif"};
  if (!extraConf.empty()) {
    WriteFile(dir_ + "/extra.conf", extraConf);
    args.push_back(dir_ + "/extra.conf");
  }
  if (!RunScript(args)) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("run-slapd start failed");
  }
}

Slapd::~Slapd() {
  RunScript({"stop", dir_});
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tarvik::testing

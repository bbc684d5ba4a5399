#include "process/lookpath.hpp"

#include <sys/stat.h>

#include "base/quote.hpp"

namespace tarvik::process {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // Any one execute bit is enough here; whether this user may really run it
  // is for the start to say, with its own error text.
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

std::string NotFoundText(std::string_view name) {
  return "exec: " + Quote(name) + ": executable file not found in $PATH";
}

Result<std::string> LookPath(std::string_view name, const char* path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (path != nullptr && *path != '\0') {
    std::string_view rest(path);
    while (true) {
      std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty or relative element names a place under the working
      // directory, which the scheduler, not the administrator, chooses.
      if (dir.starts_with('/')) {
        std::string candidate = Join(dir, name);
        if (IsExecutableFile(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return Failure{NotFoundText(name)};
}

}  // namespace tarvik::process

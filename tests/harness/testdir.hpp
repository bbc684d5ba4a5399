// A scratch directory for tests: files written with the
// mode asked for, the whole tree removed at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvik::testing {

// Owns one directory with a unique name from construction to destruction. It cannot be copied,
// since the first copy to go would remove the tree under the other.
class TestDir {
 public:
  TestDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the template would point into the root directory.
    std::string tmpl =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvik-test.XXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl holds the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  ~TestDir() {
    // Collects errors so that a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::string& Path() const { return path_; }

  // Writes rel (parents created) and returns its full path.
  std::string Write(const std::string& rel, const std::string& content, mode_t mode) const {
    // Keep rel relative: joining an absolute path would discard path_ and write outside the
    // directory.
    std::filesystem::path full = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written before
    // chmod, even for a mode that forbids writing.
    std::ofstream(full, std::ios::binary) << content;
    chmod(full.c_str(), mode);
    return full.string();
  }

  std::string Script(const std::string& rel, const std::string& body) const {
    return Write(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }

  std::string Mkdir(const std::string& rel) const {
    std::filesystem::path full = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(full);
    return full.string();
  }

 private:
  std::string path_;
};

// Sets or unsets an environment variable for one scope.
class EnvGuard {
 public:
  // Keeps the name pointer without copying it, so the name must outlive the guard.
  EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before Set, which may invalidate the pointer from getenv. A variable that was unset
    // leaves old_ empty and is unset again at the end.
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() { Set(old_); }

 private:
  // An empty string sets the variable to nothing, while std::nullopt removes it.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tarvik::testing

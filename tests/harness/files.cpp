/*
 * Reads and writes whole files as raw bytes; only writing reports failure.
 */
#include "tests/harness/files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvik::testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view text, int mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings a write error to light while it can still be thrown; the stream's
  // destructor would drop it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  out.close();
  // Set explicitly because the umask limits the mode of a new file, and an existing file keeps its
  // old one.
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("cannot chmod " + path);
  }
}

}  // namespace tarvik::testing

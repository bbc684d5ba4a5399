/*
 * Runs the certificate script into a temporary directory that lives as long as its object, and
 * installs a CA through openssl; a failing command becomes an exception.
 */
#include "tests/harness/tls.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "process/process.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/runs.hpp"

namespace tarvik::testing {

namespace {

constexpr const char* kZimbraCaDir = "/opt/zimbra/conf/ca";

// Runs argv; throws with what it said when it fails.
void Run(const std::vector<std::string>& argv) {
  const Result<process::Exit> run = process::Run(argv);
  if (const std::string why = FailureText(run); !why.empty()) {
    // A failed Result has no stderr to quote, so only the reason is reported.
    const std::string said = run.Ok() ? run.Value().stderr_text : "";
    throw std::runtime_error(argv[0] + ": " + why + ": " + said);
  }
}

}  // namespace

TestCerts::TestCerts() {
  std::string templ = (std::filesystem::temp_directory_path() / "tarvik-certs-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real path.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  // A constructor that throws gets no destructor call, so the directory is removed here.
  try {
    Run({TARVIK_MAKE_CERTS, dir_});
  } catch (...) {
    std::filesystem::remove_all(dir_);
    throw;
  }
}

TestCerts::~TestCerts() {
  // With an error_code, remove_all reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> TlsOptions(const TestCerts& certs, const std::string& name) {
  return {"--tls", certs.Pem("ca"), certs.Pem(name), certs.Key(name)};
}

void TrustZimbraCa(const std::string& ca_pem) {
  WriteFile(std::string(kZimbraCaDir) + "/ca.pem", ReadFile(ca_pem));
  // OpenSSL finds a directory's CAs by subject-hash links, so this must follow the write.
  Run({"openssl", "rehash", kZimbraCaDir});
}

}  // namespace tarvik::testing

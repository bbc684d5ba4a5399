// A real OpenLDAP directory for a test: started from LDIF in a fresh
// temporary directory, listening on 127.0.0.1:389, stopped and removed when
// the object goes. Run inside tests/sandbox, where that port is ours.
#pragma once

#include "tests/harness/testdir.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::testing {

class Slapd {
 public:
  // Loads the base tree (tests/slapd/base.ldif: cn=zimbra and the bind
  // identity) followed by entries. extra_conf holds slapd.conf lines for the
  // database section, such as limits or access rules. serve_options are
  // run-slapd's options for how it is served (NoopsrchOptions, TlsOptions,
  // kRequireTlsBinds, "--debug stats"). Throws std::runtime_error when the
  // server does not start.
  explicit Slapd(std::string_view entries = {}, std::string_view extra_conf = {},
                 const std::vector<std::string>& serve_options = {});
  ~Slapd();
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  const std::string& Dir() const { return dir_.Path(); }

  static constexpr const char* kBindDN = "uid=zimbra,cn=admins,cn=zimbra";
  static constexpr const char* kPassword = "test-password";

 private:
  TestDir dir_;  // removed, with all slapd wrote there, after the stop
};

}  // namespace tarvik::testing

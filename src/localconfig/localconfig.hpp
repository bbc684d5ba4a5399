// The mail server's local configuration file, conf/localconfig.xml under its
// base directory: named text values, read into a table and then looked up by
// key.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvik::zimbra {

class LocalConfig {
 public:
  // A later setting of a key replaces an earlier one.
  void Set(std::string key, std::string value);
  // The value stored under key: "" when the key is absent or its value is
  // empty.
  [[nodiscard]] std::string Get(std::string_view key) const;
  // Overwrites every value with zeros and empties it: once the directory
  // bind has been sent, the password need not stay in memory. Get gives ""
  // for every key afterwards.
  void WipeValues();

 private:
  // std::less<> lets Get look a string_view up without copying it.
  std::map<std::string, std::string, std::less<>> values_;
};

// Reads <base_path>/conf/localconfig.xml: a regular file of at most 1 MiB
// ("read PATH: not a regular file", "read PATH: file too large, over 1
// MiB"), of at most 10000 keys, each name at most 1 KiB and each value at
// most 64 KiB, elements at most 16 deep ("localconfig.xml line 4: value of
// key \"zimbra_server_hostname\" over 64 KiB"). A failure's text is shown
// to the administrator as it is; a file that cannot be opened fails with
// kind kSystem and the open's errno. The buffers that held the file are
// wiped before it returns.
Result<LocalConfig> ReadLocalConfig(std::string_view base_path);

// The decoding half of ReadLocalConfig, on a whole document held in memory,
// with the same failure texts.
Result<LocalConfig> ParseLocalConfig(std::string_view document);

}  // namespace tarvik::zimbra

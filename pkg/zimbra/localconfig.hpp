// The mail server's local configuration file, conf/localconfig.xml under its
// base directory: named text values, read into a table and then looked up by
// key.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pkg/result/result.hpp"

namespace tarvik::zimbra {

class LocalConfig {
 public:
  // A later setting of a key replaces an earlier one.
  void Set(std::string key, std::string value);
  // The value stored under key: "" when the key is absent or its value is
  // empty.
  [[nodiscard]] std::string Get(std::string_view key) const;

 private:
  // std::less<> lets Get look a string_view up without copying it.
  std::map<std::string, std::string, std::less<>> values_;
};

// Reads <base_path>/conf/localconfig.xml. A failure's text is shown to the
// administrator as it is.
Result<LocalConfig> ReadLocalConfig(std::string_view base_path);

// The decoding half of ReadLocalConfig, on a whole document held in memory,
// with the same failure texts.
Result<LocalConfig> ParseLocalConfig(std::string_view document);

}  // namespace tarvik::zimbra

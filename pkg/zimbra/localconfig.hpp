// The mail server's local configuration file, conf/localconfig.xml under its
// base directory: named text values, loaded once into a table and then looked
// up by key.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::zimbra {

// Loads <basePath>/conf/localconfig.xml into the table. Returns "" on
// success, else the failure's text (to be shown to the administrator as it
// is); a failed load leaves the table as it was.
std::string ReadLocalConfig(std::string_view base_path);

// The decoding half of ReadLocalConfig, on a whole document held in memory:
// on success the table holds the document's keys, else it is left as it was.
// Returns "" or the failure's text, as ReadLocalConfig does.
std::string ParseLocalConfig(std::string_view document);

// The value stored under param by the last successful load: "" when the key
// is absent, its value is empty, or nothing has been loaded yet.
std::string Get(std::string_view param);

}  // namespace tarvik::zimbra

// Whether this machine has the noopsrch module for its slapd, the overlay
// with which a Zimbra directory server answers the no-op search control
// (scripts/build-noopsrch builds it, as root, into a cache outside the work
// tree). Tests that serve with it skip where it is missing:
//
//   const tarvik::testing::Module m = tarvik::testing::NoopsrchModule();
//   if (m.path.empty()) GTEST_SKIP() << m.why_not;
//   tarvik::testing::Slapd server(entries, {}, tarvik::testing::NoopsrchOptions(m.path));
#pragma once

#include <string>
#include <vector>

namespace tarvik::testing {

struct Module {
  std::string path;     // the shared object; empty when there is none
  std::string why_not;  // when path is empty: why, and how to get it
};

// The module named by TARVIK_NOOPSRCH when that is set (set it empty to
// test without the module), else the one scripts/build-noopsrch cached for
// the installed slapd.
Module NoopsrchModule();

// run-slapd's options that load the module at path and put its overlay on
// the database.
std::vector<std::string> NoopsrchOptions(const std::string& path);

}  // namespace tarvik::testing

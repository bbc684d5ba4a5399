// The TCP connection to the directory, made here rather than by libldap so
// that a failure can say which host, which address and why.
//
// Private to src/ldap.
#pragma once

#include <chrono>
#include <string>

#include "base/limits.hpp"
#include "base/result.hpp"

namespace tarvik::ldap {

// How long the connection (every address the name resolves to, together)
// may take.
inline constexpr std::chrono::seconds kConnectTimeout = limits::kConnectTime;

// A connected, blocking socket to port of host ("" is the local machine),
// trying each address the name resolves to in turn until the connect
// timeout; or the failure, as "cannot connect to HOST port N[ (ADDRESS)]:
// WHY" under code 200.
Result<int> Dial(const std::string& host, int port);

}  // namespace tarvik::ldap

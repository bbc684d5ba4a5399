#include "base/oserr.hpp"

#include <cstring>

#include "base/ascii.hpp"

namespace tarvik {

std::string ErrnoText(int err) {
  // strerrordesc_np ignores LC_MESSAGES, so a German locale still logs
  // "permission denied" and alert rules that match on it keep working.
  const char* desc = strerrordesc_np(err);
  return ascii::LowerFirst(desc != nullptr ? desc : "errno " + std::to_string(err));
}

}  // namespace tarvik

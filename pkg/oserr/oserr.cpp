#include "pkg/oserr/oserr.hpp"

#include <cstring>

namespace tarvik {

std::string ErrnoText(int err) {
  // strerrordesc_np ignores LC_MESSAGES, so a German locale still logs
  // "permission denied" and alert rules that match on it keep working.
  const char* desc = strerrordesc_np(err);
  std::string text = desc != nullptr ? desc : "errno " + std::to_string(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace tarvik

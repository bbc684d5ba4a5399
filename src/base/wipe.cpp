/*
 * Zeroes a string in place: resizing to capacity() does not reallocate.
 */
#include "base/wipe.hpp"

#include <string.h>

namespace tarvik {

void WipeString(std::string& s) {
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace tarvik

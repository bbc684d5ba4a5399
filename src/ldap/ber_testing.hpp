// For the read layer's tests: the bytes of a message built with ber_printf.

#pragma once

#include <lber.h>

#include <string>

namespace tarvik::ldap {

// The bytes ber holds; frees ber.
inline std::string Flatten(BerElement* ber) {
  berval* bv = nullptr;
  ber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

}  // namespace tarvik::ldap

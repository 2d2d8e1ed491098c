// SPDX-License-Identifier: Apache-2.0
// A float's bit pattern and back, through memcpy (no aliasing, no
// alignment claim). The one copy that the model, the case tables, the tests
// and the fuzzers share.
#ifndef NORVANE_TEST_FLOAT_BITS_H_
#define NORVANE_TEST_FLOAT_BITS_H_

#include <stdint.h>
#include <string.h>

namespace norvane_test {

inline uint32_t FloatBits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

inline float FloatFromBits(uint32_t bits) {
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

}  // namespace norvane_test

#endif  // NORVANE_TEST_FLOAT_BITS_H_

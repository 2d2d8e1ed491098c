// SPDX-License-Identifier: Apache-2.0
#include "model/common.h"

#include <cmath>
#include <cstdlib>

namespace norvane_test {
namespace model {

Width width_of(size_t n) {
  switch (n) {
    case 4: return Width::k4;
    case 8: return Width::k8;
    case 16: return Width::k16;
  }
  std::abort();
}

// The grouping is part of the result, since float addition is not associative. Lanes 1 to 8 fold
// to 6, 8, 10, 12 and then (6 + 12) + (8 + 10) = 36.
float lane_sum(const float* x, Width width) {
  float t[4];
  for (size_t j = 0; j < 4; ++j) {
    switch (width) {
      case Width::k4: t[j] = x[j]; break;
      case Width::k8: t[j] = x[j] + x[j + 4]; break;
      case Width::k16: t[j] = (x[j] + x[j + 4]) + (x[j + 8] + x[j + 12]); break;
    }
  }
  return (t[0] + t[3]) + (t[1] + t[2]);
}

float mul_acc(const Arith& k, float x, float y, float acc) {
  return k.fused ? std::fma(x, y, acc) : acc + x * y;
}

int32_t truncate_saturating(float x) {
  // Both limits are exact floats, and testing them first keeps the cast in range, as converting an
  // out-of-range float is undefined.
  if (x >= 2147483648.0f) return INT32_MAX;
  if (!(x >= -2147483648.0f)) return INT32_MIN;  // NaN fails the compare
  return static_cast<int32_t>(x);
}

}  // namespace model
}  // namespace norvane_test

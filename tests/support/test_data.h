// SPDX-License-Identifier: Apache-2.0
// Random inputs, the length sweep, and bit-level float comparison.
#ifndef NORVANE_TESTS_TEST_DATA_H_
#define NORVANE_TESTS_TEST_DATA_H_

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "float_bits.h"

namespace norvane_test {

enum class DataKind {
  kUnit,      // uniform in [-1, 1]
  kWide,      // random sign and exponent, subnormals to 1e30
  kSpecials,  // unit data sprinkled with signed zeros, infinities and NaNs
};

inline std::vector<float> RandomFloats(std::mt19937& rng, size_t n, DataKind kind) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-140, 100);
  std::uniform_int_distribution<int> pick(0, 15);
  const float specials[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN};
  std::vector<float> v(n);
  for (float& x : v) {
    x = unit(rng);
    if (kind == DataKind::kWide) x = std::ldexp(x, exponent(rng));
    if (kind == DataKind::kSpecials && pick(rng) == 0) x = specials[pick(rng) % 5];
  }
  return v;
}

// Bytes of any value.
inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

// Bit equality, with every NaN equal to every other: the kernels fix where a
// NaN appears, not its payload.
inline bool SameFloat(float expected, float actual) {
  if (std::isnan(expected) || std::isnan(actual)) {
    return std::isnan(expected) && std::isnan(actual);
  }
  return FloatBits(expected) == FloatBits(actual);
}

inline testing::AssertionResult BitsEqual(float expected, float actual) {
  if (SameFloat(expected, actual)) return testing::AssertionSuccess();
  char text[128];
  snprintf(text, sizeof(text), "expected %.9g (0x%08x), got %.9g (0x%08x)", expected,
           FloatBits(expected), actual, FloatBits(actual));
  return testing::AssertionFailure() << text;
}

// Every length up to 4*(4N)+5, so each path and each tail of every set is
// crossed, and a few long vectors.
inline std::vector<size_t> SweepLengths(size_t lanes) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 4 * (4 * lanes) + 5; ++n) lengths.push_back(n);
  for (size_t n : {100, 255, 256, 257, 768, 1536, 4097}) lengths.push_back(n);
  return lengths;
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_TEST_DATA_H_

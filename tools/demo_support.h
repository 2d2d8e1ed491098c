// SPDX-License-Identifier: Apache-2.0
// Pieces the demo steps of every kernel family share: fixed inputs and one
// way of printing a result beside its double-precision reference.
#ifndef NORVANE_TOOLS_DEMO_SUPPORT_H_
#define NORVANE_TOOLS_DEMO_SUPPORT_H_

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace norvane_demo {

// Fixed-seed LCG, so every run and every machine sees the same vectors.
// 24 random bits per value are exact in a float and land in [-1, 1).
inline std::vector<float> lcg_vector(size_t length, uint32_t seed) {
  std::vector<float> v(length);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

inline void report(const char* kernel, const char* inputs, float result, double reference) {
  const double diff = fabs(result - reference);
  const double relative = reference != 0.0 ? diff / fabs(reference) : diff;
  printf("  %-23s %-19s %-14.9g ref %-14.10g rel diff %.1e\n", kernel, inputs, result, reference,
         relative);
}

// In-place kernels: the vector they leave behind.
inline void report_vector(const char* kernel, const char* inputs,
                          const std::vector<float>& result) {
  printf("  %-23s %-19s (", kernel, inputs);
  for (size_t i = 0; i < result.size(); ++i) {
    printf(i == 0 ? "%g" : ", %g", result[i]);
  }
  printf(")\n");
}

// The demo steps of the table- and code-based families.
void run_pq_demo();
void run_nvq_demo();

}  // namespace norvane_demo

#endif  // NORVANE_TOOLS_DEMO_SUPPORT_H_

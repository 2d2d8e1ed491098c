// The four NVQ parameters (growth_rate, midpoint, min_value, max_value) of a
// fuzzed call: raw bit patterns, or fitted to the data with any of them
// replaced by raw bits, so that both the curve's working range and
// everything outside it are reached.
#ifndef NORVANE_FUZZ_NVQ_PARAMS_H_
#define NORVANE_FUZZ_NVQ_PARAMS_H_

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace norvane_fuzz {

inline std::string DecodeNvqParams(FuzzInput& in, const std::vector<float>& data,
                                   float* params) {
  float lo = INFINITY, hi = -INFINITY;
  for (float x : data) {
    if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
  }
  if (lo > hi) lo = -1.0f, hi = 1.0f;
  // A growth rate of either sign up to 16 in steps of 1/4, a midpoint in
  // [-2, 2] in steps of 1/8: t stays well inside the chords' domain.
  const float fitted[4] = {static_cast<float>(in.Int(-64, 64)) / 4.0f,
                           static_cast<float>(in.Int(-16, 16)) / 8.0f, lo, hi};
  const int raw = in.Int(0, 15);  // bit i: parameter i from raw bits
  for (int i = 0; i < 4; ++i) params[i] = (raw >> i & 1) ? in.Float() : fitted[i];
  char text[128];
  snprintf(text, sizeof(text), "parameters (%.9g, %.9g, %.9g, %.9g)", params[0], params[1],
           params[2], params[3]);
  return text;
}

}  // namespace norvane_fuzz

#endif  // NORVANE_FUZZ_NVQ_PARAMS_H_

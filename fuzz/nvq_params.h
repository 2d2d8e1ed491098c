// SPDX-License-Identifier: Apache-2.0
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
#include "support/cases_nvq_params.h"

namespace norvane_fuzz {

// Fills `params`; returns which of them are raw bits.
inline std::string DecodeNvqParams(FuzzInput& in, const std::vector<float>& data,
                                   norvane_test::NvqParams& params) {
  float lo = INFINITY, hi = -INFINITY;
  for (float x : data) {
    if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
  }
  if (lo > hi) lo = -1.0f, hi = 1.0f;
  // A growth rate of either sign up to 16 in steps of 1/4, a midpoint in
  // [-2, 2] in steps of 1/8: t stays well inside the chords' domain.
  const float fitted[4] = {static_cast<float>(in.Int(-64, 64)) / 4.0f,
                           static_cast<float>(in.Int(-16, 16)) / 8.0f, lo, hi};
  float* const fields[4] = {&params.growth_rate, &params.midpoint, &params.min_value,
                            &params.max_value};
  const char* const names[4] = {"growth_rate", "midpoint", "min_value", "max_value"};
  const int raw = in.Int(0, 15);  // bit i: parameter i from raw bits
  std::string note;
  for (int i = 0; i < 4; ++i) {
    *fields[i] = (raw >> i & 1) ? in.Float() : fitted[i];
    if (raw >> i & 1) note += std::string(note.empty() ? "raw " : ", raw ") + names[i];
  }
  return note.empty() ? "fitted parameters" : note;
}

// The same into params[0..3] (growth_rate, midpoint, min_value, max_value),
// for a call that takes many parameter sets in one array; returns their
// values.
inline std::string DecodeNvqParams(FuzzInput& in, const std::vector<float>& data, float* params) {
  norvane_test::NvqParams p;
  DecodeNvqParams(in, data, p);
  params[0] = p.growth_rate;
  params[1] = p.midpoint;
  params[2] = p.min_value;
  params[3] = p.max_value;
  char text[128];
  snprintf(text, sizeof(text), "parameters (%.9g, %.9g, %.9g, %.9g)", params[0], params[1],
           params[2], params[3]);
  return text;
}

}  // namespace norvane_fuzz

#endif  // NORVANE_FUZZ_NVQ_PARAMS_H_

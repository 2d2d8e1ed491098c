// SPDX-License-Identifier: Apache-2.0
#include "model/elementwise.h"

#include <cfloat>
#include <vector>

namespace norvane_test {
namespace model {

void add_in_place_f32(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
}

void add_scalar_in_place_f32(float* dst, float value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] + value;
}

void sub_in_place_f32(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] - src[i];
}

void sub_scalar_in_place_f32(float* dst, float value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] - value;
}

namespace {

// The comparison rules: false on NaN and on equal zeros, so y wins then.
float max_rule(float x, float y) { return x > y ? x : y; }
float min_rule(float x, float y) { return x < y ? x : y; }

// The shape of the lane sum with a maximum; the top quarter comes first in
// the second pair on 16 lanes.
float lane_max(const float* x, Width width) {
  float t[4];
  for (size_t j = 0; j < 4; ++j) {
    switch (width) {
      case Width::k4: t[j] = x[j]; break;
      case Width::k8: t[j] = max_rule(x[j], x[j + 4]); break;
      case Width::k16:
        t[j] = max_rule(max_rule(x[j], x[j + 4]), max_rule(x[j + 12], x[j + 8]));
        break;
    }
  }
  return max_rule(max_rule(t[0], t[3]), max_rule(t[1], t[2]));
}

}  // namespace

void min_in_place_f32(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = min_rule(dst[i], src[i]);
}

float max_f32(const Arith& k, const float* values, size_t n) {
  const size_t N = k.lanes;
  std::vector<float> acc(N, -FLT_MAX);
  size_t i = 0;
  for (; i + N <= n; i += N) {
    for (size_t j = 0; j < N; ++j) acc[j] = max_rule(acc[j], values[i + j]);
  }
  float m = lane_max(acc.data(), width_of(N));
  for (; i < n; ++i) m = max_rule(values[i], m);
  return m;
}

}  // namespace model
}  // namespace norvane_test

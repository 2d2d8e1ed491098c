// SPDX-License-Identifier: Apache-2.0
// The NVQ peers, built with -O3 -march=native: the obvious loops a host
// would write to decode NVQ codes and score them, in natural element order,
// with the same transfer arithmetic (chord approximations of 2^t and log2,
// true divisions) and the same per-call constants.
#include <stdint.h>
#include <string.h>

#include "nvq_peers.h"

namespace norvane_bench {

namespace {

float bits_to_float(uint32_t bits) {
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

uint32_t float_to_bits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

// Truncation toward zero with the saturation the kernels use: NaN and
// values below -2^31 give INT32_MIN, values from 2^31 up give INT32_MAX.
int32_t saturating_trunc(float x) {
  if (x >= 2147483648.0f) return INT32_MAX;
  if (!(x > -2147483904.0f)) return INT32_MIN;  // NaN and below -2^31
  return static_cast<int32_t>(x);
}

float fast_exp2(float t) {
  const float b = (float_to_bits(t) >> 31) ? t : t + 1.0f;
  const int32_t k = saturating_trunc(b);
  const float f = t - static_cast<float>(k);
  const float h = f * 0.5f + 1.0f;
  return bits_to_float(float_to_bits(h) + (static_cast<uint32_t>(k) << 23));
}

float fast_log2(float z) {
  const uint32_t bits = float_to_bits(z);
  const int32_t e = static_cast<int32_t>((bits & 0x7f800000u) >> 23) - 128;
  const float m = bits_to_float((bits & 0x007fffffu) + 0x3f800000u);
  return static_cast<float>(e) + m;
}

float fast_logistic(float t) {
  const float e = fast_exp2(t);
  return e / (1.0f + e);
}

float fast_logit(float p) { return fast_log2(p / (1.0f - p)); }

// The constants every scoring call derives from the four parameters.
struct Decoder {
  float scaled_growth_rate, scaled_midpoint, logistic_bias;
  float inverse_scaled_growth_rate, logistic_min, code_step;

  Decoder(float growth_rate, float midpoint, float min_value, float max_value) {
    const float range = max_value - min_value;
    scaled_growth_rate = growth_rate / range;
    scaled_midpoint = range * midpoint;
    logistic_bias = -scaled_growth_rate * scaled_midpoint;
    inverse_scaled_growth_rate = range / growth_rate;
    logistic_min = fast_logistic(min_value * scaled_growth_rate + logistic_bias);
    const float logistic_max = fast_logistic(max_value * scaled_growth_rate + logistic_bias);
    code_step = (logistic_max - logistic_min) / 255.0f;
  }

  float decode(uint8_t code) const {
    const float p = static_cast<float>(code) * code_step + logistic_min;
    return fast_logit(p) * inverse_scaled_growth_rate + scaled_midpoint;
  }
};

}  // namespace

float plain_nvq_square_l2_distance_8bit(const float* query, const unsigned char* codes,
                                        size_t length, float growth_rate, float midpoint,
                                        float min_value, float max_value) {
  const Decoder dec(growth_rate, midpoint, min_value, max_value);
  float sum = 0.0f;
  for (size_t i = 0; i < length; ++i) {
    const float d = query[i] - dec.decode(codes[i]);
    sum += d * d;
  }
  return sum;
}

float plain_nvq_dot_product_8bit(const float* query, const unsigned char* codes, size_t length,
                                 float growth_rate, float midpoint, float min_value,
                                 float max_value) {
  const Decoder dec(growth_rate, midpoint, min_value, max_value);
  float sum = 0.0f;
  for (size_t i = 0; i < length; ++i) sum += query[i] * dec.decode(codes[i]);
  return sum;
}

}  // namespace norvane_bench

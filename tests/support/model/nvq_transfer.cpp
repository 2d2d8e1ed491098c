// SPDX-License-Identifier: Apache-2.0
#include "model/nvq_transfer.h"

#include "float_bits.h"

namespace norvane_test {
namespace model {

// Exact at integers and linear between them, as long as the exponent stays in range. For t = 2.5,
// e is 3, f is -0.5 and h is 0.75, so the result is 0.75 * 8 = 6.
float fast_exp2(const Arith& k, float t) {
  const bool sign_set = (FloatBits(t) >> 31) != 0;
  // Truncation goes toward zero, so the added 1 makes e lie above a non-negative t, as it already
  // does for a negative fraction. That keeps f in (-1, 0] or [-1, 0) and h between 0.5 and 1.
  const float b = sign_set ? t : t + 1.0f;
  const int32_t e = truncate_saturating(b);
  const float f = t - static_cast<float>(e);
  const float h = mul_acc(k, f, 0.5f, 1.0f);
  return FloatFromBits(FloatBits(h) + (static_cast<uint32_t>(e) << 23));  // wraps, never clamps
}

float fast_logistic(const Arith& k, float t) {
  const float e = fast_exp2(k, t);
  return e / (1.0f + e);
}

float fast_log2(float z) {
  const uint32_t b = FloatBits(z);
  // The offset is -128 and not the usual -127 because the mantissa added below lies in [1, 2) and
  // brings the missing 1. For z = 6 this is 129 - 128 = 1, plus 1.5 gives 2.5, which undoes
  // fast_exp2(2.5). The sign bit is masked away.
  const int32_t exponent = static_cast<int32_t>((b & 0x7f800000u) >> 23) + (-128);
  const float mantissa = FloatFromBits((b & 0x007fffffu) + 0x3f800000u);
  return static_cast<float>(exponent) + mantissa;
}

// p = 0.5 gives the ratio 1 and the result 0. At p = 1 the ratio is infinite, yet the exponent
// arithmetic yields a finite 128; p = 0 yields -127.
float fast_logit(float p) { return fast_log2(p / (1.0f - p)); }

NvqConstants nvq_constants(const Arith& k, float growth_rate, float midpoint, float min_value,
                           float max_value) {
  NvqConstants c;
  c.range = max_value - min_value;
  c.scaled_growth_rate = growth_rate / c.range;
  c.scaled_midpoint = c.range * midpoint;
  c.logistic_bias = (-c.scaled_growth_rate) * c.scaled_midpoint;
  c.inverse_scaled_growth_rate = c.range / growth_rate;
  // nvq_forward reads scaled_growth_rate and logistic_bias, so both limits must be computed after
  // those fields are set.
  c.logistic_min = nvq_forward(k, c, min_value);
  c.logistic_max = nvq_forward(k, c, max_value);
  return c;
}

float logistic_argument(const Arith& k, const NvqConstants& c, float x) {
  return mul_acc(k, x, c.scaled_growth_rate, c.logistic_bias);
}

float nvq_forward(const Arith& k, const NvqConstants& c, float x) {
  return fast_logistic(k, logistic_argument(k, c, x));
}

// Solves the logistic argument for x: the logit is divided by the growth rate through its stored
// inverse, then shifted by the midpoint.
float nvq_inverse(const Arith& k, const NvqConstants& c, float p) {
  return mul_acc(k, fast_logit(p), c.inverse_scaled_growth_rate, c.scaled_midpoint);
}

float nvq_decode(const Arith& k, const NvqConstants& c, float step, int32_t q) {
  return nvq_inverse(k, c, mul_acc(k, static_cast<float>(q), step, c.logistic_min));
}

float nvq_code_step(const NvqConstants& c) { return (c.logistic_max - c.logistic_min) / 255.0f; }

}  // namespace model
}  // namespace norvane_test

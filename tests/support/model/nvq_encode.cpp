// SPDX-License-Identifier: Apache-2.0
#include "model/nvq_encode.h"

#include <algorithm>
#include <vector>

#include "float_bits.h"

namespace norvane_test {
namespace model {

namespace {

using Lanes = std::vector<float>;

// (1 << bits) - 1 in 32 bits, the shift count taken modulo 32 as x86 does.
float level_count(int bits) {
  // The count is masked and the subtraction is unsigned, so a shift by 31 stays defined:
  // 0x80000000 - 1 = 0x7fffffff still fits the signed cast. bits = 8 gives 255, while 0 and 32
  // both shift by 0 and give 0 levels.
  const uint32_t shifted = 1u << (static_cast<uint32_t>(bits) & 31u);
  return static_cast<float>(static_cast<int32_t>(shifted - 1u));
}

// Whole blocks of N lanes into one accumulator (mul_acc), lane sum; the tail
// lanes with d = +0.0 past the end, squared plainly, summed and added last.
template <class Error>
float sum_squared_errors(const Arith& k, const float* values, size_t n, Error error) {
  const size_t N = k.lanes;
  Lanes acc(N, 0.0f);
  // With N = 8 and n = 19, two blocks cover elements 0 to 15 and the tail holds three errors and
  // five zeros.
  size_t i = 0;
  for (; i + N <= n; i += N) {
    for (size_t j = 0; j < N; ++j) {
      const float d = error(values[i + j]);
      acc[j] = mul_acc(k, d, d, acc[j]);
    }
  }
  const float whole = lane_sum(acc.data(), N);
  // A length that is a multiple of N, zero included, ends here and gets no tail sum.
  if (i == n) return whole;
  Lanes squares(N);
  for (size_t j = 0; j < N; ++j) {
    // The error callback runs only for real elements, so nothing is read past values[n - 1].
    const float d = i + j < n ? error(values[i + j]) : 0.0f;
    squares[j] = d * d;
  }
  return whole + lane_sum(squares.data(), N);
}

}  // namespace

void nvq_quantize_8bit(const Arith& k, const float* values, size_t n, float growth_rate,
                       float midpoint, float min_value, float max_value, uint8_t* codes) {
  const NvqConstants c = nvq_constants(k, growth_rate, midpoint, min_value, max_value);
  const float scale = 255.0f / (c.logistic_max - c.logistic_min);
  for (size_t i = 0; i < n; ++i) {
    // Adding 0.5 before truncation rounds a non-negative position to the nearest code: 12.3
    // becomes 12.8 and then 12, 12.7 becomes 13.2 and then 13.
    const float y = mul_acc(k, nvq_forward(k, c, values[i]) - c.logistic_min, scale, 0.5f);
    const int32_t q = truncate_saturating(y);
    // The clamp must come before the narrowing cast, which would otherwise wrap 256 to 0. Values
    // outside min_value to max_value end at code 0 or 255.
    codes[i] = static_cast<uint8_t>(std::max(std::min(q, 255), 0));
  }
}

float nvq_loss(const Arith& k, const float* values, size_t n, float growth_rate, float midpoint,
               float min_value, float max_value, int bits) {
  const NvqConstants c = nvq_constants(k, growth_rate, midpoint, min_value, max_value);
  const float step = (c.logistic_max - c.logistic_min) / level_count(bits);
  const float inverse_step = 1.0f / step;
  return sum_squared_errors(k, values, n, [&](float x) {
    const float y = mul_acc(k, nvq_forward(k, c, x) - c.logistic_min, inverse_step, 0.5f);
    // The level is not clamped here, unlike in nvq_quantize_8bit, so a value outside the range is
    // decoded from a level below 0 or above the level count.
    return x - nvq_decode(k, c, step, truncate_saturating(y));
  });
}

// Rounds to evenly spaced levels with no logistic transfer. For min -1, max 1 and 2 bits there are
// 3 levels above zero, inverse_step is 1.5 and step is 2/3; x = 0.2 gives 1.2 * 1.5 + 0.5 = 2.3,
// level 2, which decodes to about 0.333, an error of about -0.133.
float nvq_uniform_loss(const Arith& k, const float* values, size_t n, float min_value,
                       float max_value, int bits) {
  const float levels = level_count(bits);
  const float range = max_value - min_value;
  const float inverse_step = levels / range;
  const float step = range / levels;
  return sum_squared_errors(k, values, n, [&](float x) {
    const int32_t q = truncate_saturating(mul_acc(k, x - min_value, inverse_step, 0.5f));
    return x - mul_acc(k, static_cast<float>(q), step, min_value);
  });
}

}  // namespace model
}  // namespace norvane_test

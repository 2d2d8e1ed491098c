/*
 * Models 8-bit quantization through a logistic curve: encoding, the losses used to judge
 * parameters, and scoring a float query against stored codes. nvq_constants derives the curve's
 * constants once per call, and the forward and inverse functions take values through the curve and
 * back using cheap bit-level approximations of exp2 and log2. The three scoring functions share
 * score_codes, which expects the full blocks of the query in the order that
 * nvq_shuffle_query_in_place_8bit produces. The order of operations and the choice between fused
 * and plain multiplies are part of the result.
 */
#include "model/nvq.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "float_bits.h"

namespace norvane_test {
namespace model {

namespace {

using Lanes = std::vector<float>;

// (1 << bits) - 1 in 32 bits, the shift count taken modulo 32 as x86 does.
float level_count(int bits) {
  // 8 bits give 256 - 1 = 255, while 32 bits wrap to a shift of 0 and give 0. The unsigned type
  // keeps the shift into bit 31 defined.
  const uint32_t shifted = 1u << (static_cast<uint32_t>(bits) & 31u);
  return static_cast<float>(static_cast<int32_t>(shifted - 1u));
}

// Whole blocks of N lanes into one accumulator (mul_acc), lane sum; the tail
// lanes with d = +0.0 past the end, squared plainly, summed and added last.
template <class Error>
float sum_squared_errors(const Arith& k, const float* values, size_t n, Error error) {
  const size_t N = k.lanes;
  Lanes acc(N, 0.0f);
  size_t i = 0;
  for (; i + N <= n; i += N) {
    for (size_t j = 0; j < N; ++j) {
      const float d = error(values[i + j]);
      acc[j] = mul_acc(k, d, d, acc[j]);
    }
  }
  const float whole = lane_sum(acc.data(), N);
  // Also the exit for n = 0, where the sum of the untouched accumulator is 0.
  if (i == n) return whole;
  Lanes squares(N);
  for (size_t j = 0; j < N; ++j) {
    // The error function is not applied to padding, because the error of a made-up zero need not
    // be zero.
    const float d = i + j < n ? error(values[i + j]) : 0.0f;
    squares[j] = d * d;
  }
  return whole + lane_sum(squares.data(), N);
}

enum class Score { kDistance, kDot, kCosine };

// Both fields are running sums. The distance and the dot product leave the second at zero.
struct Totals {
  float first = 0.0f;   // distance, dot product, or the cosine's dot total
  float second = 0.0f;  // the cosine's norm total
};

// One lane's contribution to the two sums of a scoring kernel: x decoded, q
// the query value, c the centroid value (cosine only).
struct Terms {
  float first, second;
};

// The per-lane term with a fused multiply-accumulate (blocks) ...
void accumulate(const Arith& k, Score mode, float x, float q, float c, float& a, float& b) {
  // The distance and dot cases leave b untouched. Differences and centroid sums are rounded before
  // they enter the multiply-add.
  switch (mode) {
    case Score::kDistance: {
      const float d = q - x;
      a = mul_acc(k, d, d, a);
      break;
    }
    case Score::kDot:
      a = mul_acc(k, x, q, a);
      break;
    case Score::kCosine: {
      const float y = x + c;
      a = mul_acc(k, y, q, a);
      b = mul_acc(k, y, y, b);
      break;
    }
  }
}

// ... and with a plain multiply (groups and tail).
Terms plain_terms(Score mode, float x, float q, float c) {
  switch (mode) {
    case Score::kDistance: {
      const float d = q - x;
      return {d * d, 0.0f};
    }
    case Score::kDot:
      return {x * q, 0.0f};
    case Score::kCosine: {
      const float y = x + c;
      return {y * q, y * y};
    }
  }
  return {0.0f, 0.0f};
}

// Decodes codes on the fly and scores them in two phases: full blocks of 4N elements gather in one
// accumulator per lane, then each group of N, the last one possibly partial, is summed and added
// to the totals. Query and centroid must share one layout, shuffled within full blocks and natural
// after them.
Totals score_codes(const Arith& k, Score mode, const float* query, const uint8_t* codes,
                   size_t n, float growth_rate, float midpoint, float min_value, float max_value,
                   const float* centroid) {
  const NvqConstants c = nvq_constants(k, growth_rate, midpoint, min_value, max_value);
  const float step = nvq_code_step(c);
  auto decode = [&](uint8_t code) { return nvq_decode(k, c, step, code); };
  auto centroid_at = [&](size_t e) { return centroid != nullptr ? centroid[e] : 0.0f; };
  const size_t N = k.lanes, B = 4 * N;
  Totals t;
  Lanes acc(N, 0.0f), acc2(N, 0.0f);
  size_t i = 0;
  // Full blocks: plane j, lane r meets the code of element i + 4r + j and
  // query (and centroid) position i + jN + r.
  for (; i + B <= n; i += B) {
    for (size_t j = 0; j < 4; ++j) {
      for (size_t r = 0; r < N; ++r) {
        // With N = 4, plane 1 and lane 2 pair code 4 * 2 + 1 = 9 with query position 1 * 4 + 2 =
        // 6, which is where the shuffle put element 9.
        const size_t pos = i + j * N + r;
        accumulate(k, mode, decode(codes[i + 4 * r + j]), query[pos], centroid_at(pos), acc[r],
                   acc2[r]);
      }
    }
  }
  t.first = lane_sum(acc.data(), N);
  t.second = lane_sum(acc2.data(), N);
  // Groups and the tail: natural order, one lane sum each. Past the end the
  // lanes hold code 0 and +0.0 query and centroid; the distance masks its
  // difference and the cosine its decoded value there, the dot nothing.
  Lanes first(N), second(N);
  for (; i < n; i += N) {
    for (size_t r = 0; r < N; ++r) {
      const bool inside = i + r < n;
      const float q = inside ? query[i + r] : 0.0f;
      const float cen = inside ? centroid_at(i + r) : 0.0f;
      // Code 0 decodes to roughly the minimum value, not to zero, hence the masks for distance and
      // cosine. The dot product relies on the zero query value instead, which cancels any finite
      // decoded value.
      float x = decode(inside ? codes[i + r] : 0);
      if (!inside && mode == Score::kCosine) x = 0.0f;
      Terms terms = plain_terms(mode, x, q, cen);
      if (!inside && mode == Score::kDistance) terms.first = 0.0f;  // d = +0.0
      first[r] = terms.first;
      second[r] = terms.second;
    }
    t.first = t.first + lane_sum(first.data(), N);
    t.second = t.second + lane_sum(second.data(), N);
  }
  return t;
}

}  // namespace

float fast_exp2(const Arith& k, float t) {
  const bool sign_set = (FloatBits(t) >> 31) != 0;
  const float b = sign_set ? t : t + 1.0f;
  const int32_t e = truncate_saturating(b);
  const float f = t - static_cast<float>(e);
  const float h = mul_acc(k, f, 0.5f, 1.0f);
  // Adding to the exponent field multiplies by 2^e as long as the field stays in range. The
  // unsigned shift lets a negative e subtract through wraparound.
  return FloatFromBits(FloatBits(h) + (static_cast<uint32_t>(e) << 23));  // wraps, never clamps
}

// A logistic in base 2 rather than e; t = 0 gives 1 / (1 + 1) = 0.5.
float fast_logistic(const Arith& k, float t) {
  const float e = fast_exp2(k, t);
  return e / (1.0f + e);
}

// Undoes the straight-line power of fast_exp2. The bias of 127 is taken as 128 because the
// mantissa, in [1, 2), still carries its leading 1: z = 6 has exponent field 129 and mantissa 1.5,
// so 1 + 1.5 = 2.5. The sign bit is ignored, zero gives -127 and infinity gives 128, so the
// extremes stay finite.
float fast_log2(float z) {
  const uint32_t b = FloatBits(z);
  const int32_t exponent = static_cast<int32_t>((b & 0x7f800000u) >> 23) + (-128);
  const float mantissa = FloatFromBits((b & 0x007fffffu) + 0x3f800000u);
  return static_cast<float>(exponent) + mantissa;
}

// At p = 1 the division gives infinity, which fast_log2 turns into 128.
float fast_logit(float p) { return fast_log2(p / (1.0f - p)); }

NvqConstants nvq_constants(const Arith& k, float growth_rate, float midpoint, float min_value,
                           float max_value) {
  NvqConstants c;
  c.range = max_value - min_value;
  c.scaled_growth_rate = growth_rate / c.range;
  c.scaled_midpoint = c.range * midpoint;
  c.logistic_bias = (-c.scaled_growth_rate) * c.scaled_midpoint;
  c.inverse_scaled_growth_rate = c.range / growth_rate;
  // These two come last because nvq_forward reads the scaled growth rate and the bias set above.
  c.logistic_min = nvq_forward(k, c, min_value);
  c.logistic_max = nvq_forward(k, c, max_value);
  return c;
}

// Works out to growth_rate * (x / range - midpoint), arranged as a single multiply-add per value.
// For growth rate 8, range 4 and midpoint 0, x = 1 gives 2.
float logistic_argument(const Arith& k, const NvqConstants& c, float x) {
  return mul_acc(k, x, c.scaled_growth_rate, c.logistic_bias);
}

float nvq_forward(const Arith& k, const NvqConstants& c, float x) {
  return fast_logistic(k, logistic_argument(k, c, x));
}

float nvq_inverse(const Arith& k, const NvqConstants& c, float p) {
  return mul_acc(k, fast_logit(p), c.inverse_scaled_growth_rate, c.scaled_midpoint);
}

// Takes an int32_t because nvq_loss passes levels that have not been clamped to a code's range.
float nvq_decode(const Arith& k, const NvqConstants& c, float step, int32_t q) {
  return nvq_inverse(k, c, mul_acc(k, static_cast<float>(q), step, c.logistic_min));
}

// 256 codes span 255 steps, so code 0 lands on logistic_min and code 255 on logistic_max, up to
// rounding.
float nvq_code_step(const NvqConstants& c) {
  return (c.logistic_max - c.logistic_min) / 255.0f;
}

void nvq_quantize_8bit(const Arith& k, const float* values, size_t n, float growth_rate,
                       float midpoint, float min_value, float max_value, uint8_t* codes) {
  const NvqConstants c = nvq_constants(k, growth_rate, midpoint, min_value, max_value);
  const float scale = 255.0f / (c.logistic_max - c.logistic_min);
  for (size_t i = 0; i < n; ++i) {
    // Adding 0.5 before truncation rounds to nearest for nonnegative values: a scaled 12.7 becomes
    // 13.2 and then code 13.
    const float y = mul_acc(k, nvq_forward(k, c, values[i]) - c.logistic_min, scale, 0.5f);
    const int32_t q = truncate_saturating(y);
    // The clamp sends results beyond the ends to 0 or 255. A NaN truncates to the smallest int32
    // and so becomes code 0.
    codes[i] = static_cast<uint8_t>(std::max(std::min(q, 255), 0));
  }
}

float nvq_loss(const Arith& k, const float* values, size_t n, float growth_rate, float midpoint,
               float min_value, float max_value, int bits) {
  const NvqConstants c = nvq_constants(k, growth_rate, midpoint, min_value, max_value);
  const float step = (c.logistic_max - c.logistic_min) / level_count(bits);
  // The reciprocal of an already rounded step, whereas nvq_quantize_8bit divides 255 by the span
  // directly; the two can differ in the last bits even at 8 bits.
  const float inverse_step = 1.0f / step;
  return sum_squared_errors(k, values, n, [&](float x) {
    const float y = mul_acc(k, nvq_forward(k, c, x) - c.logistic_min, inverse_step, 0.5f);
    // The level is not clamped, so a value outside the given minimum and maximum is measured
    // against a level beyond the ends.
    return x - nvq_decode(k, c, step, truncate_saturating(y));
  });
}

// The same loss with evenly spaced levels and no curve. From 0 to 3 with 2 bits there are 3 steps
// of 1, so x = 1.2 goes to level 1 and has an error of 0.2.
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

// Gathers every fourth element into one plane, so a block of 16 with N = 4 becomes 0, 4, 8, 12, 1,
// 5 and so on. Elements after the last full block stay in place. Apply it once per query: a second
// pass moves the elements again.
void nvq_shuffle_query_in_place_8bit(const Arith& k, float* query, size_t n) {
  const size_t N = k.lanes, B = 4 * N;
  std::vector<uint32_t> block(B);
  for (size_t i = 0; i + B <= n; i += B) {
    // The copy is needed because the writes below overwrite elements that are still to be read.
    // Moving them as integers keeps NaN bit patterns intact.
    memcpy(block.data(), query + i, B * sizeof(float));
    for (size_t j = 0; j < 4; ++j) {
      for (size_t r = 0; r < N; ++r) memcpy(query + i + j * N + r, &block[4 * r + j], 4);
    }
  }
}

float nvq_square_l2_distance_8bit(const Arith& k, const float* query, const uint8_t* codes,
                                  size_t n, float growth_rate, float midpoint, float min_value,
                                  float max_value) {
  return score_codes(k, Score::kDistance, query, codes, n, growth_rate, midpoint, min_value,
                     max_value, nullptr)
      .first;
}

float nvq_dot_product_8bit(const Arith& k, const float* query, const uint8_t* codes, size_t n,
                           float growth_rate, float midpoint, float min_value, float max_value) {
  return score_codes(k, Score::kDot, query, codes, n, growth_rate, midpoint, min_value,
                     max_value, nullptr)
      .first;
}

// Returns the raw sums, with the dot product in the low half and the squared norm of the decoded
// vector in the high half. The query's norm and the final division are left to the caller. A null
// centroid counts as zeros.
uint64_t nvq_cosine_8bit_packed(const Arith& k, const float* query, const uint8_t* codes,
                                size_t n, float growth_rate, float midpoint, float min_value,
                                float max_value, const float* centroid) {
  const Totals t = score_codes(k, Score::kCosine, query, codes, n, growth_rate, midpoint,
                               min_value, max_value, centroid);
  return uint64_t{FloatBits(t.second)} << 32 | FloatBits(t.first);
}

}  // namespace model
}  // namespace norvane_test

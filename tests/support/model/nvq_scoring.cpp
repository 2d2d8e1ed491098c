// SPDX-License-Identifier: Apache-2.0
#include "model/nvq_scoring.h"

#include <string.h>

#include <vector>

#include "float_bits.h"

namespace norvane_test {
namespace model {

namespace {

using Lanes = std::vector<float>;

enum class Score { kDistance, kDot, kCosine };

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
  switch (mode) {
    case Score::kDistance: {
      const float d = q - x;
      a = mul_acc(k, d, d, a);
      break;
    }
    case Score::kDot: a = mul_acc(k, x, q, a); break;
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
    case Score::kDot: return {x * q, 0.0f};
    case Score::kCosine: {
      const float y = x + c;
      return {y * q, y * y};
    }
  }
  return {0.0f, 0.0f};
}

Totals score_codes(const Arith& k, Score mode, const float* query, const uint8_t* codes, size_t n,
                   float growth_rate, float midpoint, float min_value, float max_value,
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

void nvq_shuffle_query_in_place_8bit(const Arith& k, float* query, size_t n) {
  const size_t N = k.lanes, B = 4 * N;
  std::vector<uint32_t> block(B);
  for (size_t i = 0; i + B <= n; i += B) {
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
  return score_codes(k, Score::kDot, query, codes, n, growth_rate, midpoint, min_value, max_value,
                     nullptr)
      .first;
}

uint64_t nvq_cosine_8bit_packed(const Arith& k, const float* query, const uint8_t* codes, size_t n,
                                float growth_rate, float midpoint, float min_value, float max_value,
                                const float* centroid) {
  const Totals t = score_codes(k, Score::kCosine, query, codes, n, growth_rate, midpoint, min_value,
                               max_value, centroid);
  return uint64_t{FloatBits(t.second)} << 32 | FloatBits(t.first);
}

}  // namespace model
}  // namespace norvane_test

// SPDX-License-Identifier: Apache-2.0
#include "model/float_similarity.h"

#include <cmath>
#include <vector>

namespace norvane_test {
namespace model {

namespace {

using Lanes = std::vector<float>;

float dot_step(const Arith& k, float s, float x, float y) { return mul_acc(k, x, y, s); }

// The difference is rounded on its own before the multiply-add, even where the set fuses.
float distance_step(const Arith& k, float s, float x, float y) {
  const float d = x - y;
  return mul_acc(k, d, d, s);
}

using Step = float (*)(const Arith&, float, float, float);

// One step on every lane of acc with the block at `start`.
void step_block(const Arith& k, Step step, Lanes& acc, const float* a, const float* b, size_t start,
                size_t n) {
  // Lanes at or past n read +0.0 from both inputs, so a partial block needs no separate loop and
  // never reads beyond the arrays.
  for (size_t j = 0; j < acc.size(); ++j) {
    acc[j] = step(k, acc[j], lane_value(a, start, j, n), lane_value(b, start, j, n));
  }
}

size_t narrow_width(size_t n) { return n <= 4 ? 4 : 8; }

// Short vectors take one padded block. Longer ones run four accumulators side by side, fold them
// into one, and let that one carry on through the remaining blocks. With N = 8 and n = 37, one
// pass covers 32 elements and a last block holds 5 elements and 3 zeros.
float reduce_pair(const Arith& k, Step step, const float* a, const float* b, size_t n) {
  // With narrow_max 0 only the empty vector enters here.
  if (n <= k.narrow_max) {
    if (n == 0) return 0.0f;
    Lanes acc(narrow_width(n), 0.0f);
    step_block(k, step, acc, a, b, 0, n);
    return lane_sum(acc.data(), acc.size());
  }
  const size_t N = k.lanes;
  Lanes s(N, 0.0f);
  size_t i = 0;
  if (n >= 4 * N) {
    std::vector<Lanes> c(4, Lanes(N, 0.0f));
    for (; i + 4 * N <= n; i += 4 * N) {
      for (size_t q = 0; q < 4; ++q) step_block(k, step, c[q], a, b, i + q * N, n);
    }
    // The pairwise grouping fixes the rounding; adding the four in sequence could change the last
    // bits.
    for (size_t j = 0; j < N; ++j) s[j] = (c[0][j] + c[1][j]) + (c[2][j] + c[3][j]);
  }
  for (; i < n; i += N) step_block(k, step, s, a, b, i, n);  // whole, then tail
  return lane_sum(s.data(), N);
}

}  // namespace

float dot_product_f32(const Arith& k, const float* a, const float* b, size_t n) {
  return reduce_pair(k, dot_step, a, b, n);
}

float euclidean_f32(const Arith& k, const float* a, const float* b, size_t n) {
  return reduce_pair(k, distance_step, a, b, n);
}

// Unlike reduce_pair, this keeps one accumulator per sum at any length, with the padded tail as
// the last turn of the same loop. An empty or all-zero vector ends in 0 / 0 and returns NaN.
float cosine_f32(const Arith& k, const float* a, const float* b, size_t n) {
  const size_t width = n <= k.narrow_max ? narrow_width(n) : k.lanes;
  Lanes ab(width, 0.0f), aa(width, 0.0f), bb(width, 0.0f);
  for (size_t i = 0; i < n; i += width) {
    for (size_t j = 0; j < width; ++j) {
      const float x = lane_value(a, i, j, n);
      const float y = lane_value(b, i, j, n);
      ab[j] = mul_acc(k, x, y, ab[j]);
      aa[j] = mul_acc(k, x, x, aa[j]);
      bb[j] = mul_acc(k, y, y, bb[j]);
    }
  }
  const float dot = lane_sum(ab.data(), width);
  const float p = lane_sum(aa.data(), width) * lane_sum(bb.data(), width);
  return dot / std::sqrt(p);
}

}  // namespace model
}  // namespace norvane_test

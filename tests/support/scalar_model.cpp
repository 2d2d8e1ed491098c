// Compiled with -ffp-contract=off: every + and * below is one rounding, and
// std::fma is the only fused operation.
#include "scalar_model.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace norvane_test {
namespace model {

namespace {

using Lanes = std::vector<float>;

// Fused rounds x * y + acc once; the separate form rounds the product, then the sum. The two can
// differ in the last bit, so the flag has to match the instructions the modelled set uses.
float mul_acc(const Arith& k, float x, float y, float acc) {
  return k.fused ? std::fma(x, y, acc) : acc + x * y;
}

float dot_step(const Arith& k, float s, float x, float y) {
  return mul_acc(k, x, y, s);
}

// The difference is rounded before it is squared, even in a fused set, so a fused step has two
// roundings and a separate one three.
float distance_step(const Arith& k, float s, float x, float y) {
  const float d = x - y;
  return mul_acc(k, d, d, s);
}

using Step = float (*)(const Arith&, float, float, float);

// Element i of a block of `width` lanes starting at `start`, or +0.0 past n:
// the zero fill of a bounded tail load.
float lane_value(const float* v, size_t start, size_t lane, size_t n) {
  return start + lane < n ? v[start + lane] : 0.0f;
}

// One step on every lane of acc with the block at `start`.
void step_block(const Arith& k, Step step, Lanes& acc, const float* a,
                const float* b, size_t start, size_t n) {
  for (size_t j = 0; j < acc.size(); ++j) {
    acc[j] = step(k, acc[j], lane_value(a, start, j, n), lane_value(b, start, j, n));
  }
}

// Lengths up to 4 take 4 lanes, longer ones 8. reduce_pair runs a single block on this path, so
// narrow_max must not exceed 8 or elements would be dropped.
size_t narrow_width(size_t n) { return n <= 4 ? 4 : 8; }

// Example with N = 8 and n = 45 on the general path: one round of four accumulators covers
// elements 0 to 31, the fold merges them into s, then blocks start at 32 and 40, the last with
// five elements and three zero lanes.
float reduce_pair(const Arith& k, Step step, const float* a, const float* b,
                  size_t n) {
  if (n <= k.narrow_max) {
    // Zero length lands here even when narrow_max is 0, so the code below has at least one
    // element.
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
    // Float addition is not associative: folding the accumulators in another order could change
    // the result's bits.
    for (size_t j = 0; j < N; ++j) s[j] = (c[0][j] + c[1][j]) + (c[2][j] + c[3][j]);
  }
  for (; i < n; i += N) step_block(k, step, s, a, b, i, n);  // whole, then tail
  return lane_sum(s.data(), N);
}

}  // namespace

// Folds the lanes to four, then adds the outer pair to the inner pair. Lanes 1 to 8 give t = 6, 8,
// 10, 12 and (6 + 12) + (8 + 10) = 36. No other n than 4, 8 or 16 fills t.
float lane_sum(const float* x, size_t n) {
  float t[4];
  for (size_t j = 0; j < 4; ++j) {
    if (n == 4) t[j] = x[j];
    if (n == 8) t[j] = x[j] + x[j + 4];
    if (n == 16) t[j] = (x[j] + x[j + 4]) + (x[j + 8] + x[j + 12]);
  }
  return (t[0] + t[3]) + (t[1] + t[2]);
}

float dot_product(const Arith& k, const float* a, const float* b, size_t n) {
  return reduce_pair(k, dot_step, a, b, n);
}

float euclidean(const Arith& k, const float* a, const float* b, size_t n) {
  return reduce_pair(k, distance_step, a, b, n);
}

// Unlike reduce_pair, this keeps one accumulator per sum at any length, with no round of four
// blocks.
float cosine(const Arith& k, const float* a, const float* b, size_t n) {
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
  // The product is rounded to float before the root. An all-zero or empty input makes it 0, and 0
  // / 0 returns NaN.
  const float p = lane_sum(aa.data(), width) * lane_sum(bb.data(), width);
  return dot / std::sqrt(p);
}

void add_in_place(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
}

void add_scalar_in_place(float* dst, float value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] + value;
}

void sub_in_place(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] - src[i];
}

void sub_scalar_in_place(float* dst, float value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = dst[i] - value;
}

namespace {

// The comparison rules: false on NaN and on equal zeros, so y wins then.
float max_rule(float x, float y) { return x > y ? x : y; }
float min_rule(float x, float y) { return x < y ? x : y; }

float lane_max(const float* x, size_t n) {
  float t[4];
  for (size_t j = 0; j < 4; ++j) {
    if (n == 4) t[j] = x[j];
    if (n == 8) t[j] = max_rule(x[j], x[j + 4]);
    // The swapped last pair matters: on equal zeros or a NaN the second argument wins, so here x[j
    // + 8] is kept over x[j + 12].
    if (n == 16) t[j] = max_rule(max_rule(x[j], x[j + 4]), max_rule(x[j + 12], x[j + 8]));
  }
  return max_rule(max_rule(t[0], t[3]), max_rule(t[1], t[2]));
}

}  // namespace

void min_in_place(float* dst, const float* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = min_rule(dst[i], src[i]);
}

float max(const Arith& k, const float* values, size_t n) {
  const size_t N = k.lanes;
  Lanes acc(N, -FLT_MAX);
  size_t i = 0;
  for (; i + N <= n; i += N) {
    for (size_t j = 0; j < N; ++j) acc[j] = max_rule(acc[j], values[i + j]);
  }
  float m = lane_max(acc.data(), N);
  // The arguments are the other way round from the block loop: a NaN in the tail is skipped, while
  // a NaN already in m stays.
  for (; i < n; ++i) m = max_rule(values[i], m);
  return m;
}

}  // namespace model
}  // namespace norvane_test

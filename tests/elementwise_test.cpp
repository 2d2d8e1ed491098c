// SPDX-License-Identifier: Apache-2.0
// In-place add/subtract/minimum and the maximum on every kernel set: the NaN
// and signed-zero orders that the comparison rules fix, and aliasing. (The
// model sweep with framed outputs walks the case table.)
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "support/kernel_sets.h"
#include "support/model/elementwise.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

using norvane::DispatchTable;

class ElementwiseTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const DispatchTable& t() const { return *GetParam().table; }
};

TEST_P(ElementwiseTest, SourceEqualToDestination) {
  const std::vector<float> v = {1.5f, -2.0f, 0.0f, -0.0f, INFINITY, -INFINITY, NAN, 3e38f, 7.0f};
  std::vector<float> sum = v, diff = v, low = v;
  t().add_in_place_f32(sum.data(), sum.data(), v.size());
  t().sub_in_place_f32(diff.data(), diff.data(), v.size());
  t().min_in_place_f32(low.data(), low.data(), v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(BitsEqual(v[i] + v[i], sum[i])) << i;  // doubles, 3e38 overflows
    const float zero_or_nan = std::isfinite(v[i]) ? 0.0f : NAN;
    EXPECT_TRUE(BitsEqual(zero_or_nan, diff[i])) << i;
    EXPECT_TRUE(BitsEqual(v[i], low[i])) << i;
  }
}

TEST_P(ElementwiseTest, ScalarEdgeValues) {
  const std::vector<float> v = {-0.0f, 0.0f, 1.0f, -3.5f, INFINITY, 2.0f, 1e-45f, -7.0f, 9.0f};
  std::vector<float> keep = v;
  t().add_scalar_in_place_f32(keep.data(), -0.0f, v.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(BitsEqual(v[i], keep[i])) << i;

  std::vector<float> nan = v;
  t().sub_scalar_in_place_f32(nan.data(), NAN, v.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(std::isnan(nan[i])) << i;

  std::vector<float> counted = {1.0f, 2.0f, 3.0f};
  t().sub_scalar_in_place_f32(counted.data(), 1.0f, 3);
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 2.0f}), counted);
}

TEST_P(ElementwiseTest, MinTakesTheSourceOnNaNAndOnZeros) {
  std::vector<float> dst = {NAN, 1.0f, -0.0f};
  const std::vector<float> src = {5.0f, NAN, 0.0f};
  t().min_in_place_f32(dst.data(), src.data(), 3);
  EXPECT_TRUE(BitsEqual(5.0f, dst[0]));
  EXPECT_TRUE(BitsEqual(NAN, dst[1]));
  EXPECT_TRUE(BitsEqual(0.0f, dst[2]));
}

struct MaxCase {
  const char* what;
  std::vector<float> values;
  float expected[3];  // SSE42, AVX2, AVX3
};

const MaxCase kMaxCases[] = {
    {"empty", {}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}},
    {"only -infinity", {-INFINITY, -INFINITY, -INFINITY}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}},
    {"short", {1, 5, 3}, {5, 5, 5}},
    // One whole block on SSE42, all tail on the wider sets.
    {"NaN in lane 2", {1, 2, NAN, 3}, {NAN, 3, 3}},
    {"NaN in lane 0", {NAN, 1, 2, 3}, {3, 3, 3}},
    {"NaN in lane 3", {1, 2, 3, NAN}, {3, 3, 3}},
    {"NaN in the tail", {1, 2, 3, 4, NAN}, {4, 4, 4}},
    {"tail tie keeps the running -0", {-0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f}},
    {"tail tie keeps the running +0", {0.0f, -0.0f}, {0.0f, 0.0f, 0.0f}},
    // A NaN is dropped again by the next block reaching its lane.
    {"NaN then a later block",
     {NAN, NAN, NAN, NAN, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0,
      0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {4, 4, 4}},
};

TEST_P(ElementwiseTest, MaxWorkedCases) {
  const size_t set_index = GetParam().arith.lanes == 4 ? 0 : GetParam().arith.lanes == 8 ? 1 : 2;
  for (const MaxCase& c : kMaxCases) {
    EXPECT_TRUE(BitsEqual(c.expected[set_index], t().max_f32(c.values.data(), c.values.size())))
        << c.what;
  }
}

TEST_P(ElementwiseTest, MaxBlockTieTakesTheElement) {
  // A whole block of -0.0 against the +0.0 already in the accumulator lanes
  // keeps the block's -0.0.
  const size_t N = GetParam().arith.lanes;
  std::vector<float> v(2 * N, 0.0f);
  for (size_t i = N; i < 2 * N; ++i) v[i] = -0.0f;
  EXPECT_TRUE(BitsEqual(-0.0f, t().max_f32(v.data(), v.size())));
}

// One special value in a vector of ordinary ones, at every position: the
// kernel may take a faster order only where it gives the fixed order's bits,
// so each position class (the first block, the long loop, the last whole
// blocks, the overlapping last vector, the element-by-element tail) must
// match the model whatever sits there.
struct MaxSpecialCase {
  const char* what;
  float fill;     // every other element...
  float step;     // ...plus this much per index, so that the maximum moves
  float special;  // the one value placed at each position in turn
};

const MaxSpecialCase kMaxSpecials[] = {
    {"NaN among negatives", -2.0f, 0.001f, NAN},
    {"NaN among positives", 1.0f, 0.25f, NAN},
    {"negative NaN", 1.0f, -0.25f, -NAN},
    {"+0 maximum", -2.0f, -0.001f, 0.0f},
    {"-0 maximum", -2.0f, 0.001f, -0.0f},
    {"-0 among +0", 0.0f, 0.0f, -0.0f},
    {"+0 among -0", -0.0f, 0.0f, 0.0f},
    {"+inf", 3.0f, 1.0f, INFINITY},
    {"-inf", -3.0f, 1.0f, -INFINITY},
    {"-FLT_MAX among -inf", -INFINITY, 0.0f, -FLT_MAX},
    {"only -inf and -0", -INFINITY, 0.0f, -0.0f},
    // Nothing above the -FLT_MAX start: any order must still start there.
    {"only -inf", -INFINITY, 0.0f, -INFINITY},
    {"positive subnormal maximum", -1.0f, -0.5f, 1e-40f},
    {"negative subnormal maximum", -1.0f, -0.5f, -1e-44f},
    {"FLT_MAX after -FLT_MAX", -FLT_MAX, 0.0f, FLT_MAX},
};

TEST_P(ElementwiseTest, MaxWithASpecialAtEveryPosition) {
  const size_t N = GetParam().arith.lanes;
  // Short vectors: whole blocks (the fixed order straight through), and the
  // overlapping first and last vectors of one, two, four and eight pairs; then the
  // loop, and a long vector whose loop starts at a vector boundary.
  const size_t lengths[] = {N,         N + 1,      2 * N - 1, 2 * N,          2 * N + 1,
                            3 * N,     4 * N - 1,  4 * N,     4 * N + 1,      5 * N,
                            6 * N,     7 * N,      7 * N + 3, 8 * N - 1,      8 * N,
                            8 * N + 1, 9 * N,      9 * N + 3, 11 * N - 1,     12 * N,
                            15 * N,    15 * N + 2, 16 * N,    17 * N + N - 1, 128 * N + 3};
  for (size_t length : lengths) {
    // From a 64-byte boundary and one element past it: the long vector's
    // first aligned load is then its first element or its N-th.
    std::vector<float> storage(length + 32);
    const size_t aligned =
        (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 / sizeof(float);
    for (size_t offset : {size_t{0}, size_t{1}}) {
      float* v = storage.data() + aligned + offset;
      for (const MaxSpecialCase& c : kMaxSpecials) {
        for (size_t at = 0; at < length; ++at) {
          for (size_t i = 0; i < length; ++i) v[i] = c.fill + c.step * static_cast<float>(i);
          v[at] = c.special;
          const float expected = model::max_f32(GetParam().arith, v, length);
          ASSERT_TRUE(BitsEqual(expected, t().max_f32(v, length)))
              << c.what << ", length " << length << ", offset " << offset << ", at " << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, ElementwiseTest, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

}  // namespace
}  // namespace norvane_test

// SPDX-License-Identifier: Apache-2.0
// Dot product, squared Euclidean distance and cosine on every kernel set:
// the worked numbers and the probes that make order and fusing visible.
// (The model and reference sweeps walk the case table.)
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/kernel_sets.h"
#include "support/model/float_similarity.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

// (a, a_offset, b, b_offset, length) -> float.
using PairFn = float (*)(const float*, size_t, const float*, size_t, size_t);

class FloatSimilarityTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  float Call(PairFn norvane::DispatchTable::*slot, const std::vector<float>& a,
             const std::vector<float>& b) const {
    return (GetParam().table->*slot)(a.data(), 0, b.data(), 0, a.size());
  }
};

TEST_P(FloatSimilarityTest, IdenticalVectorsAndOverlappingRanges) {
  // Both arguments may name the same memory; the distance of a vector to
  // itself is exactly +0.0 and its cosine with itself is close to 1.
  std::mt19937 rng(7);
  const std::vector<float> v = RandomFloats(rng, 300, DataKind::kUnit);
  const auto& t = *GetParam().table;
  for (size_t n : {1, 5, 17, 64, 299}) {
    EXPECT_TRUE(BitsEqual(0.0f, t.euclidean_f32(v.data(), 0, v.data(), 0, n)));
    EXPECT_NEAR(1.0, t.cosine_f32(v.data(), 0, v.data(), 0, n), 1e-6) << n;
    EXPECT_TRUE(BitsEqual(model::dot_product_f32(GetParam().arith, v.data(), v.data() + 1, n),
                          t.dot_product_f32(v.data(), 0, v.data(), 1, n)));
  }
}

struct WorkedCase {
  const char* what;
  PairFn norvane::DispatchTable::*slot;
  std::vector<float> a, b;
  float expected;
};

const float kTwo24 = 16777216.0f;

const WorkedCase kWorkedCases[] = {
    {"empty dot is +0", &norvane::DispatchTable::dot_product_f32, {}, {}, 0.0f},
    {"empty distance is +0", &norvane::DispatchTable::euclidean_f32, {}, {}, 0.0f},
    {"empty cosine is NaN", &norvane::DispatchTable::cosine_f32, {}, {}, NAN},
    {"single zero product is +0", &norvane::DispatchTable::dot_product_f32, {-1.0f}, {0.0f}, 0.0f},
    {"single product is rounded once",
     &norvane::DispatchTable::dot_product_f32,
     {3.0f},
     {0.1f},
     3.0f * 0.1f},
    {"no square root", &norvane::DispatchTable::euclidean_f32, {0, 0}, {3, 4}, 25.0f},
    {"infinity times zero",
     &norvane::DispatchTable::dot_product_f32,
     {1, INFINITY, 2},
     {1, 0, 2},
     NAN},
    {"infinity minus infinity",
     &norvane::DispatchTable::euclidean_f32,
     {1, INFINITY},
     {1, INFINITY},
     NAN},
    {"(3,4) with itself", &norvane::DispatchTable::cosine_f32, {3, 4}, {3, 4}, 1.0f},
    {"orthogonal", &norvane::DispatchTable::cosine_f32, {1, 0}, {0, 1}, 0.0f},
    {"zero vector", &norvane::DispatchTable::cosine_f32, {0, 0, 0}, {1, 2, 3}, NAN},
    {"norm product overflows",
     &norvane::DispatchTable::cosine_f32,
     {1e19f, 1e19f},
     {1e19f, 1e19f},
     0.0f},
    // The four-lane sum is (x0 + x3) + (x1 + x2): 1 here, 2 in the order
    // (x0 + x2) + (x1 + x3).
    {"lane sum order",
     &norvane::DispatchTable::dot_product_f32,
     {kTwo24, 1, -kTwo24, 1},
     {1, 1, 1, 1},
     1.0f},
};

TEST_P(FloatSimilarityTest, WorkedNumbers) {
  for (const WorkedCase& c : kWorkedCases) {
    EXPECT_TRUE(BitsEqual(c.expected, Call(c.slot, c.a, c.b))) << c.what;
  }
}

TEST_P(FloatSimilarityTest, FusedMultiplyAddOnlyWhereTheSetFuses) {
  // Lane 0 first accumulates -(1 + 2^-11), then x*x with x = 1 + 2^-12:
  // x*x = 1 + 2^-11 + 2^-24 exactly, so one rounding leaves 2^-24 and two
  // roundings leave 0.
  const size_t N = GetParam().arith.lanes;
  std::vector<float> a(2 * N, 0.0f), b(2 * N, 0.0f);
  const float x = 1.0f + std::ldexp(1.0f, -12);
  a[0] = -(1.0f + std::ldexp(1.0f, -11));
  b[0] = 1.0f;
  a[N] = b[N] = x;
  const float expected = GetParam().arith.fused ? std::ldexp(1.0f, -24) : 0.0f;
  EXPECT_TRUE(BitsEqual(expected, Call(&norvane::DispatchTable::dot_product_f32, a, b)));
}

TEST_P(FloatSimilarityTest, NegativeZeroSurvivesOnlyTheNarrowPath) {
  // Every product underflows to -0.0. Only a narrow-path vector of exactly
  // its width keeps the sign: the wide path adds the +0.0 of unused lanes.
  const KernelSet& set = GetParam();
  for (size_t n : {4, 5, 8}) {
    const std::vector<float> a(n, 1e-30f), b(n, -1e-30f);
    const bool whole_narrow = n <= set.arith.narrow_max && (n == 4 || n == 8);
    const bool whole_wide = n > set.arith.narrow_max && n == set.arith.lanes && set.arith.fused;
    const float expected = (whole_narrow || whole_wide) ? -0.0f : 0.0f;
    EXPECT_TRUE(BitsEqual(expected, Call(&norvane::DispatchTable::dot_product_f32, a, b)))
        << "length " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, FloatSimilarityTest, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

}  // namespace
}  // namespace norvane_test

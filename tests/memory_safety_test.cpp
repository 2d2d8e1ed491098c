// Every kernel, on every set and every length up to 2*(4N)+1, with inputs
// that end exactly at an inaccessible page or start right after one. A read
// one element too far faults; the results must still match the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/kernel_sets.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

class MemorySafetyTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  size_t MaxLength() const { return 2 * (4 * GetParam().arith.lanes) + 1; }
};

TEST_P(MemorySafetyTest, PairKernelsReadOnlyTheirRanges) {
  const KernelSet& set = GetParam();
  const auto& t = *set.table;
  std::mt19937 rng(3);
  GuardedBuffer buf_a(4096), buf_b(4096);
  for (size_t n = 0; n <= MaxLength(); ++n) {
    const std::vector<float> a = RandomFloats(rng, n, DataKind::kUnit);
    const std::vector<float> b = RandomFloats(rng, n, DataKind::kUnit);
    for (bool at_end : {true, false}) {
      const float* pa = buf_a.Place(a.data(), n, at_end);
      const float* pb = buf_b.Place(b.data(), n, !at_end);
      EXPECT_TRUE(BitsEqual(model::dot_product(set.arith, a.data(), b.data(), n),
                            t.dot_product_f32(pa, 0, pb, 0, n))) << n;
      EXPECT_TRUE(BitsEqual(model::euclidean(set.arith, a.data(), b.data(), n),
                            t.euclidean_f32(pa, 0, pb, 0, n))) << n;
      EXPECT_TRUE(BitsEqual(model::cosine(set.arith, a.data(), b.data(), n),
                            t.cosine_f32(pa, 0, pb, 0, n))) << n;
      // Ranges reached through an offset, ending at the guard.
      float* qb = buf_b.FlushEnd<float>(n + 5);
      std::copy(b.begin(), b.end(), qb + 5);
      EXPECT_TRUE(BitsEqual(model::dot_product(set.arith, a.data(), b.data(), n),
                            t.dot_product_f32(buf_a.Place(a.data(), n, true), 0, qb, 5, n)))
          << n;
    }
  }
}

TEST_P(MemorySafetyTest, ElementwiseKernelsTouchOnlyTheirRanges) {
  const KernelSet& set = GetParam();
  const auto& t = *set.table;
  std::mt19937 rng(4);
  GuardedBuffer buf_dst(4096), buf_src(4096), buf_max(4096);
  for (size_t n = 0; n <= MaxLength(); ++n) {
    const std::vector<float> d = RandomFloats(rng, n, DataKind::kUnit);
    const std::vector<float> s = RandomFloats(rng, n, DataKind::kUnit);
    for (bool at_end : {true, false}) {
      const float* src = buf_src.Place(s.data(), n, !at_end);
      std::vector<float> expected = d;
      model::add_in_place(expected.data(), s.data(), n);
      float* dst = buf_dst.Place(d.data(), n, at_end);
      t.add_in_place_f32(dst, src, n);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dst)) << n;

      dst = buf_dst.Place(d.data(), n, at_end);
      t.sub_in_place_f32(dst, src, n);
      dst = buf_dst.Place(d.data(), n, at_end);
      t.min_in_place_f32(dst, src, n);
      dst = buf_dst.Place(d.data(), n, at_end);
      t.add_scalar_in_place_f32(dst, 1.0f, n);
      dst = buf_dst.Place(d.data(), n, at_end);
      t.sub_scalar_in_place_f32(dst, 1.0f, n);

      const float* values = buf_max.Place(d.data(), n, at_end);
      EXPECT_TRUE(BitsEqual(model::max(set.arith, d.data(), n), t.max_f32(values, n))) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, MemorySafetyTest,
                         testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test

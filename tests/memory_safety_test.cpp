// Every kernel, on every set and every length up to 2*(4N)+1, with inputs
// that end exactly at an inaccessible page or start right after one. A read
// one element too far faults; the results must still match the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/kernel_cases.h"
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
  std::mt19937 rng(3);
  GuardedBuffer buf_a(4096), buf_b(4096);
  for (size_t n = 0; n <= MaxLength(); ++n) {
    const std::vector<float> a = RandomFloats(rng, n, DataKind::kUnit);
    const std::vector<float> b = RandomFloats(rng, n, DataKind::kUnit);
    for (const PairKernel& kernel : kPairKernels) {
      const PairFn fn = set.table->*kernel.slot;
      const float expected = kernel.model(set.arith, a.data(), b.data(), n);
      for (bool at_end : {true, false}) {
        const float* pa = buf_a.Place(a.data(), n, at_end);
        const float* pb = buf_b.Place(b.data(), n, !at_end);
        EXPECT_TRUE(BitsEqual(expected, fn(pa, 0, pb, 0, n))) << kernel.name << " " << n;
      }
      // Both ranges ending at the guard, the second reached through an offset.
      float* qb = buf_b.FlushEnd<float>(n + 5);
      std::copy(b.begin(), b.end(), qb + 5);
      EXPECT_TRUE(BitsEqual(expected, fn(buf_a.Place(a.data(), n, true), 0, qb, 5, n)))
          << kernel.name << " " << n;
    }
  }
}

TEST_P(MemorySafetyTest, ElementwiseKernelsTouchOnlyTheirRanges) {
  const KernelSet& set = GetParam();
  std::mt19937 rng(4);
  GuardedBuffer buf_dst(4096), buf_src(4096), buf_max(4096);
  for (size_t n = 0; n <= MaxLength(); ++n) {
    const std::vector<float> d = RandomFloats(rng, n, DataKind::kUnit);
    const std::vector<float> s = RandomFloats(rng, n + 1, DataKind::kUnit);
    for (bool at_end : {true, false}) {
      // A scalar kernel reads only s[0], so src may hold just n elements too.
      const float* src = buf_src.Place(s.data(), n == 0 ? 1 : n, !at_end);
      for (const InPlaceKernel& kernel : kInPlaceKernels) {
        std::vector<float> expected = d;
        kernel.model(expected.data(), s.data(), n);
        float* dst = buf_dst.Place(d.data(), n, at_end);
        kernel.run(*set.table, dst, src, n);
        for (size_t i = 0; i < n; ++i) {
          EXPECT_TRUE(BitsEqual(expected[i], dst[i])) << kernel.name << " " << n << " [" << i << "]";
        }
      }
      const float* values = buf_max.Place(d.data(), n, at_end);
      EXPECT_TRUE(BitsEqual(model::max(set.arith, d.data(), n), set.table->max_f32(values, n))) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, MemorySafetyTest,
                         testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test

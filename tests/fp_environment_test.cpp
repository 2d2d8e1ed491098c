// SPDX-License-Identifier: Apache-2.0
// The kernels follow the caller's MXCSR and never change it: a host that
// runs with its own rounding or flush modes gets them back after every call,
// whatever the kernel converts or rounds inside.
#include <xmmintrin.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "case_runner.h"
#include "kernel_cases.h"
#include "kernel_sets.h"

namespace norvane_test {
namespace {

// Exception masks, rounding control, FTZ and DAZ. The low six bits are the
// sticky exception flags, which any arithmetic may raise.
constexpr unsigned kControlBits = 0xFFC0u;
constexpr unsigned kDefaultMxcsr = 0x1F80u;

struct Environment {
  const char* name;
  unsigned mxcsr;
};

const Environment kEnvironments[] = {
    {"default", kDefaultMxcsr},
    {"round down", kDefaultMxcsr | 0x2000u},
    {"round up", kDefaultMxcsr | 0x4000u},
    {"round toward zero", kDefaultMxcsr | 0x6000u},
    {"FTZ and DAZ", kDefaultMxcsr | 0x8040u},
};

// valgrind, for one, runs every SSE operation in the default mode and reads
// MXCSR back as the default.
bool KeepsEveryEnvironment() {
  bool kept = true;
  for (const Environment& environment : kEnvironments) {
    _mm_setcsr(environment.mxcsr);
    kept = kept && (_mm_getcsr() & kControlBits) == (environment.mxcsr & kControlBits);
  }
  _mm_setcsr(kDefaultMxcsr);
  return kept;
}

class FpEnvironmentTest : public testing::TestWithParam<KernelSet> {};

TEST_P(FpEnvironmentTest, EveryKernelLeavesTheCallersModesAsTheyWere) {
  const KernelSet& set = GetParam();
  NORVANE_SKIP_UNLESS_RUNNABLE(set);
  if (!KeepsEveryEnvironment()) GTEST_SKIP() << "MXCSR does not keep its modes here (an emulator?)";
  std::mt19937 rng(17);
  for (const KernelCase& row : AllKernelCases()) {
    const std::vector<size_t> sizes = row.sweep_sizes(set);
    for (const Environment& environment : kEnvironments) {
      // Wide data reaches the subnormals and the conversions' edges.
      const Call call = row.make(rng, sizes[sizes.size() / 2], DataKind::kWide, set);
      _mm_setcsr(environment.mxcsr);
      RunOnTable(row, *set.table, call, Placement::kFramed);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(kDefaultMxcsr);
      EXPECT_EQ(after & kControlBits, environment.mxcsr & kControlBits)
          << row.name << " under " << environment.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, FpEnvironmentTest, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

}  // namespace
}  // namespace norvane_test

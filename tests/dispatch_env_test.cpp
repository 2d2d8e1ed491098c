// SPDX-License-Identifier: Apache-2.0
// Runs once per NORVANE_MAX_ISA value, each in its own process (CTest sets
// the variable): the level and cap the library reports, and that every
// export gives exactly the bits of the kernel set that level binds.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>

#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "support/case_runner.h"
#include "support/export_table.h"
#include "support/kernel_cases.h"
#include "support/kernel_sets.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

using norvane::kIsaLevelNames;

// clang 14's cpu model does not know VAES and AVX512_FP16: read their
// CPUID leaf 7 bits directly there; the AVX-512 checks beside them already
// cover the operating system's register state.
#if defined(__clang__)
uint32_t Leaf7(int reg) {
  unsigned r[4];
  __cpuid_count(7, 0, r[0], r[1], r[2], r[3]);
  return r[reg];
}
bool HasVaes() { return (Leaf7(2) >> 9) & 1; }
bool HasAvx512Fp16() { return (Leaf7(3) >> 23) & 1; }
#else
bool HasVaes() { return __builtin_cpu_supports("vaes"); }
bool HasAvx512Fp16() { return __builtin_cpu_supports("avx512fp16"); }
#endif

// What each level needs, asked of the compiler's cpu model rather than of
// the library's own probe. Every level above sse42 binds kernels built for
// FMA, BMI1 and BMI2 as well.
bool ProcessorOffers(int level) {
  const bool wide = __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2");
  if (level > 0 && !wide) return false;
  const bool avx3 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
  const bool dl = avx3 && __builtin_cpu_supports("avx512vnni") &&
                  __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                  __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512bitalg") &&
                  __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("gfni") &&
                  HasVaes() && __builtin_cpu_supports("vpclmulqdq");
  switch (level) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("avx2");
    case 2: return avx3;
    case 3: return dl;
    default: return dl && HasAvx512Fp16();
  }
}

// The cap this process runs under: its level, or -1 when not a level name.
int CapLevel() { return norvane::isa_level_from_name(getenv("NORVANE_MAX_ISA")); }

int ExpectedLevel() {
  int level = CapLevel() < 0 ? 4 : CapLevel();
  while (level > 0 && !ProcessorOffers(level)) --level;
  return level;
}

TEST(DispatchUnderEnvironment, ReportsLevelAndAcceptedCap) {
  const char* env = getenv("NORVANE_MAX_ISA");
  std::printf("NORVANE_MAX_ISA=%s%s%s -> active %s\n", env ? "\"" : "", env ? env : "(unset)",
              env ? "\"" : "", norvane_simd_get_active_isa());
  EXPECT_STREQ(kIsaLevelNames[ExpectedLevel()], norvane_simd_get_active_isa());
  const char* cap = norvane_simd_get_max_isa_env();
  if (CapLevel() < 0) {
    EXPECT_EQ(nullptr, cap);
    return;
  }
  ASSERT_NE(nullptr, cap);
  EXPECT_STREQ(kIsaLevelNames[CapLevel()], cap);
  EXPECT_NE(static_cast<const void*>(env), static_cast<const void*>(cap))
      << "the cap must be the library's string, not the environment's";
  if (ExpectedLevel() == CapLevel()) {
    EXPECT_EQ(norvane_simd_get_active_isa(), cap) << "one string per level name";
  }
}

TEST(DispatchUnderEnvironment, ExportsGiveTheBitsOfTheBoundSet) {
  // Every row of the case table through the exports, against the kernel set
  // the level binds, called directly.
  const KernelSet& set = KernelSetForLevel(ExpectedLevel());
  const norvane::DispatchTable& exports = ExportTable();
  std::mt19937 rng(99);
  for (const KernelCase& row : AllKernelCases()) {
    const std::vector<size_t> sizes = row.sweep_sizes(set);
    for (size_t i = 0; i < sizes.size(); i += 1 + sizes.size() / 24) {
      const Call call = row.make(rng, sizes[i], DataKind::kSpecials, set);
      const Outcome expected = RunOnTable(row, *set.table, call, Placement::kFramed);
      const Outcome actual = RunOnTable(row, exports, call, Placement::kFramed);
      EXPECT_TRUE(SameOutcome(expected, actual)) << row.name << ", " << call.label;
    }
  }
}

}  // namespace
}  // namespace norvane_test

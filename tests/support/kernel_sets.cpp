#include "kernel_sets.h"

namespace norvane_test {

namespace {

// Independent of the library's own probe: libgcc's cpu model, which also
// checks that the operating system saves the wider registers.
bool CanRunSse42() {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("sse4.2");
}

bool CanRunAvx2() {
  return CanRunSse42() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

bool CanRunAvx3() {
  return CanRunAvx2() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

}  // namespace

const std::vector<KernelSet>& AllKernelSets() {
  static const std::vector<KernelSet> sets = {
      {"SSE42", &SSE42::kKernelTable, {4, false, 0}, CanRunSse42},
      {"AVX2", &AVX2::kKernelTable, {8, true, 4}, CanRunAvx2},
      {"AVX3", &AVX3::kKernelTable, {16, true, 8}, CanRunAvx3},
  };
  return sets;
}

const KernelSet& KernelSetForLevel(int level) {
  const auto& sets = AllKernelSets();
  if (level >= 2) return sets[2];
  return sets[level == 1 ? 1 : 0];
}

}  // namespace norvane_test

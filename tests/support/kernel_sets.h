// SPDX-License-Identifier: Apache-2.0
// The three kernel sets as tests and benchmarks see them: the namespaced
// kernels, what the scalar model needs to know of each set, and whether this
// processor can run it. Tests that take a set skip, with a message naming
// it, where it cannot. Deliberately independent of the library's own probe
// and level binding: it is their oracle.
#ifndef NORVANE_TESTS_KERNEL_SETS_H_
#define NORVANE_TESTS_KERNEL_SETS_H_

#include <ostream>
#include <string>
#include <vector>

#include "model/common.h"
#include "norvane_simd_table.h"

namespace norvane_test {

struct KernelSet {
  const char* name;  // "SSE42", "AVX2", "AVX3"
  const norvane::DispatchTable* table;
  model::Arith arith;  // lane count, fusing, narrow path
  bool (*cpu_can_run)();
  // The processor features the set's compiler options assume, named as
  // __builtin_cpu_supports knows them.
  std::vector<const char*> features;
};

const std::vector<KernelSet>& AllKernelSets();
// The set that a level 0..4 binds.
const KernelSet& KernelSetForLevel(int level);
// The features of `set` this processor lacks, comma-separated; empty if none.
std::string MissingFeatures(const KernelSet& set);

// gtest prints a failing parameter with this instead of its bytes.
inline void PrintTo(const KernelSet& set, std::ostream* os) { *os << set.name; }

// Names parameterised tests after the set (from testing::TestParamInfo).
inline constexpr auto KernelSetName = [](const auto& info) { return std::string(info.param.name); };

#define NORVANE_SKIP_UNLESS_RUNNABLE(set)                                              \
  do {                                                                                 \
    if (!(set).cpu_can_run())                                                          \
      GTEST_SKIP() << "this processor cannot run the " << (set).name << " kernel set"; \
  } while (0)

}  // namespace norvane_test

#endif  // NORVANE_TESTS_KERNEL_SETS_H_

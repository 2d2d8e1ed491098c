// The three kernel sets as tests see them: the namespaced kernels, what the
// scalar model needs to know of each set, and whether this processor can run
// it. Tests that take a set skip, with a message naming it, where it cannot.
#ifndef NORVANE_TESTS_KERNEL_SETS_H_
#define NORVANE_TESTS_KERNEL_SETS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvane_simd_table.h"
#include "scalar_model.h"

namespace norvane_test {

struct KernelSet {
  const char* name;  // "SSE42", "AVX2", "AVX3"
  const norvane::DispatchTable* table;
  model::Arith arith;  // lane count, fusing, narrow path
  bool (*cpu_can_run)();
};

const std::vector<KernelSet>& AllKernelSets();
// The set that a level 0..4 binds.
const KernelSet& KernelSetForLevel(int level);

// gtest prints a failing parameter with this instead of its bytes.
inline void PrintTo(const KernelSet& set, std::ostream* os) { *os << set.name; }

inline std::string KernelSetName(const testing::TestParamInfo<KernelSet>& info) {
  return info.param.name;
}

#define NORVANE_SKIP_UNLESS_RUNNABLE(set)                                 \
  do {                                                                    \
    if (!(set).cpu_can_run())                                             \
      GTEST_SKIP() << "this processor cannot run the " << (set).name      \
                   << " kernel set";                                      \
  } while (0)

}  // namespace norvane_test

#endif  // NORVANE_TESTS_KERNEL_SETS_H_

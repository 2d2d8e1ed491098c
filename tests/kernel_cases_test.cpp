// SPDX-License-Identifier: Apache-2.0
// Every row of the case table on every kernel set: bit for bit against the
// scalar model with guard values around every output, within a bound of the
// double-precision reference, and with every array flush against an
// inaccessible page at both ends.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

#include "support/case_runner.h"
#include "support/kernel_cases.h"
#include "support/kernel_sets.h"

namespace norvane_test {
namespace {

TEST(CaseTable, CoversEverySlotExactlyOnce) {
  const char* const kSlotNames[] = {
#define NORVANE_SLOT_NAME(name, slot) #name,
      NORVANE_KERNEL_LIST(NORVANE_SLOT_NAME)
#undef NORVANE_SLOT_NAME
  };
  std::multiset<size_t> slots;
  for (const KernelCase& row : AllKernelCases()) {
    slots.insert(row.slot);
    ASSERT_LT(row.slot, norvane::kKernelCount) << row.name;
    EXPECT_STREQ(kSlotNames[row.slot], row.name) << "slot " << row.slot;
  }
  for (size_t slot = 0; slot < norvane::kKernelCount; ++slot) {
    EXPECT_EQ(1u, slots.count(slot)) << "rows for slot " << slot << " (" << kSlotNames[slot] << ")";
  }
}

class KernelCaseTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
};

const DataKind kDataKinds[] = {DataKind::kUnit, DataKind::kWide, DataKind::kSpecials};

const char* KindName(DataKind kind) {
  switch (kind) {
    case DataKind::kUnit: return "unit";
    case DataKind::kWide: return "wide";
    case DataKind::kSpecials: return "specials";
  }
  return "?";
}

TEST_P(KernelCaseTest, MatchesModelBitForBit) {
  const KernelSet& set = GetParam();
  std::mt19937 rng(1234);
  for (const KernelCase& row : AllKernelCases()) {
    for (DataKind kind : kDataKinds) {
      for (size_t size : row.sweep_sizes(set)) {
        const Call call = row.make(rng, size, kind, set);
        // The maker filled the arguments the row's Invoke reads as it laid
        // out the arrays.
        ASSERT_EQ("", call.args->Mismatch(call.arrays)) << row.name << ", " << call.label;
        const Outcome expected = RunOnModel(row, set.arith, call);
        const Outcome actual = RunOnTable(row, *set.table, call, Placement::kFramed);
        ASSERT_TRUE(SameOutcome(expected, actual))
            << row.name << ", " << call.label << ", " << KindName(kind) << " data";
      }
    }
  }
}

TEST_P(KernelCaseTest, AgreesWithDoublePrecision) {
  // A misreading that the model and the kernel share shows up here.
  const KernelSet& set = GetParam();
  std::mt19937 rng(77);
  for (const KernelCase& row : AllKernelCases()) {
    if (row.reference == nullptr) continue;
    for (size_t size : row.sweep_sizes(set)) {
      const Call call = row.make(rng, size, DataKind::kUnit, set);
      if (!AllFinite(call)) continue;
      const Reference ref = row.reference(call);
      if (!std::isfinite(ref.value)) continue;
      const float got = ResultFloat(RunOnTable(row, *set.table, call, Placement::kFramed).result);
      EXPECT_LE(std::fabs(got - ref.value), ref.bound)
          << row.name << ", " << call.label << ": " << got << " against " << ref.value;
    }
  }
}

TEST_P(KernelCaseTest, ReadsAndWritesOnlyItsRanges) {
  // An access one element past either end of any array faults.
  const KernelSet& set = GetParam();
  std::mt19937 rng(3);
  for (const KernelCase& row : AllKernelCases()) {
    for (size_t size : row.guard_sizes(set)) {
      const Call call = row.make(rng, size, DataKind::kUnit, set);
      const Outcome expected = RunOnModel(row, set.arith, call);
      for (Placement placement : {Placement::kGuardAfter, Placement::kGuardBefore}) {
        const Outcome actual = RunOnTable(row, *set.table, call, placement);
        ASSERT_TRUE(SameOutcome(expected, actual))
            << row.name << ", " << call.label
            << (placement == Placement::kGuardAfter ? ", flush before a guard page"
                                                    : ", flush after a guard page");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, KernelCaseTest, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

}  // namespace
}  // namespace norvane_test

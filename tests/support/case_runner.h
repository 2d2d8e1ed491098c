// SPDX-License-Identifier: Apache-2.0
// Runs one row of the case table on a kernel set, on the scalar model, or
// through any table of entry points, with the call's arrays placed one of
// three ways, and compares what came out.
#ifndef NORVANE_TESTS_CASE_RUNNER_H_
#define NORVANE_TESTS_CASE_RUNNER_H_

#include <gtest/gtest.h>

#include <vector>

#include "kernel_cases.h"

namespace norvane_test {

enum class Placement {
  kFramed,       // ordinary memory; written arrays inside guard values
  kGuardAfter,   // every array ends flush against an inaccessible page,
                 // and inputs are read-only
  kGuardBefore,  // every array starts right after an inaccessible page,
                 // and inputs are read-only
};

// What a call left behind: its result and the final contents of its
// written arrays (in argument order, read-only arrays left empty).
struct Outcome {
  Result result;
  std::vector<Array> written;
  // Set when a write outside a framed array was seen.
  std::string frame_damage;
};

Outcome RunOnTable(const KernelCase& row, const norvane::DispatchTable& table, const Call& call,
                   Placement placement);
Outcome RunOnModel(const KernelCase& row, const model::Arith& arith, const Call& call);

// Results and written arrays equal bit for bit, NaN payloads aside, and no
// frame damaged.
testing::AssertionResult SameOutcome(const Outcome& expected, const Outcome& actual);

// The float in a result, or both halves of a packed one.
float ResultFloat(const Result& r, int half = 0);

// Whether every float of every array of the call is finite (the double
// reference is only consulted then).
bool AllFinite(const Call& call);

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASE_RUNNER_H_

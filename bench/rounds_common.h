// SPDX-License-Identifier: Apache-2.0
// What every benchmark program shares, also those that time their own
// interleaved rounds without Google Benchmark: the kernel sets this
// processor runs, and random inputs.
#ifndef NORVANE_BENCH_ROUNDS_COMMON_H_
#define NORVANE_BENCH_ROUNDS_COMMON_H_

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <vector>

#include "kernel_sets.h"

namespace norvane_bench {

// The kernel sets this processor runs; each other one is named with what it
// lacks, so that a figure missing from the output is never a silent skip.
inline std::vector<const norvane_test::KernelSet*> RunnableKernelSets() {
  std::vector<const norvane_test::KernelSet*> sets;
  for (const norvane_test::KernelSet& s : norvane_test::AllKernelSets()) {
    const std::string missing = norvane_test::MissingFeatures(s);
    if (missing.empty()) {
      sets.push_back(&s);
    } else {
      printf("skipping %s: this processor lacks %s\n", s.name, missing.c_str());
    }
  }
  return sets;
}

// n floats uniform in [lo, hi), the same for the same seed.
inline std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_ROUNDS_COMMON_H_

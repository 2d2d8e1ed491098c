// SPDX-License-Identifier: Apache-2.0
// The search library's table of calls for each kernel set, for the tests,
// fuzzers and benchmarks that call a set directly rather than through the
// library's load-time binding. Header-only: the tables come from the search
// kernel objects that those targets link.
#ifndef NORVANE_TESTS_SEARCH_SETS_H_
#define NORVANE_TESTS_SEARCH_SETS_H_

#include <string.h>

#include "kernel_sets.h"
#include "search/knn_paths.h"
#include "search/norvane_search_table.h"

namespace norvane_test {

inline const norvane::SearchTable& SearchTableFor(const KernelSet& set) {
  if (strcmp(set.name, "AVX3") == 0) return AVX3::search::kSearchTable;
  if (strcmp(set.name, "AVX2") == 0) return AVX2::search::kSearchTable;
  return SSE42::search::kSearchTable;
}

// The ways a set's knn by squared distance can go, whichever
// norvane_knn_f32 takes at a given query count.
using KnnL2Path = void (*)(const float*, size_t, size_t, const float*, size_t, size_t, size_t,
                           size_t, int64_t*, float*);
struct KnnL2Paths {
  KnnL2Path through_dots, through_panels, through_distances;
};

inline KnnL2Paths KnnL2PathsFor(const KernelSet& set) {
  if (strcmp(set.name, "AVX3") == 0)
    return {AVX3::search::KnnL2ThroughDots, AVX3::search::KnnL2ThroughPanels,
            AVX3::search::KnnL2ThroughDistances};
  if (strcmp(set.name, "AVX2") == 0)
    return {AVX2::search::KnnL2ThroughDots, AVX2::search::KnnL2ThroughPanels,
            AVX2::search::KnnL2ThroughDistances};
  return {SSE42::search::KnnL2ThroughDots, SSE42::search::KnnL2ThroughPanels,
          SSE42::search::KnnL2ThroughDistances};
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_SEARCH_SETS_H_

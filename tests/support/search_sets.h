// SPDX-License-Identifier: Apache-2.0
// The search library's table of calls for each kernel set, for the tests,
// fuzzers and benchmarks that call a set directly rather than through the
// library's load-time binding. Header-only: the tables come from the search
// kernel objects that those targets link.
#ifndef NORVANE_TESTS_SEARCH_SETS_H_
#define NORVANE_TESTS_SEARCH_SETS_H_

#include <string.h>

#include "kernel_sets.h"
#include "search/norvane_search_table.h"

namespace norvane_test {

inline const norvane::SearchTable& SearchTableFor(const KernelSet& set) {
  if (strcmp(set.name, "AVX3") == 0) return AVX3::search::kSearchTable;
  if (strcmp(set.name, "AVX2") == 0) return AVX2::search::kSearchTable;
  return SSE42::search::kSearchTable;
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_SEARCH_SETS_H_

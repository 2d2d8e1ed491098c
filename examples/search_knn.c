// SPDX-License-Identifier: Apache-2.0
/* The three nearest rows of a small matrix for two queries, with the search
 * library: one call for all queries, no copies, and each score the one that
 * euclidean_f32 gives for that pair. Built with pkg-config (norvane-search);
 * see docs/hosts.md. */
#include <stdint.h>
#include <stdio.h>

#include <norvane_search.h>

enum { kRows = 5, kDim = 4, kQueries = 2, kK = 3 };

int main(void) {
  const float rows[kRows * kDim] = {
      0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0.9f, 0.1f, 0, 0,
  };
  const float queries[kQueries * kDim] = {
      1, 0.2f, 0, 0, 0.1f, 0.9f, 0.1f, 0,
  };
  int64_t ids[kQueries * kK];
  float distances[kQueries * kK];

  printf("norvane %s, search kernels %s\n", norvane_version(), norvane_search_active_isa());
  norvane_knn_f32(NORVANE_METRIC_L2, queries, kDim, kQueries, rows, kDim, kRows, kDim, kK, ids,
                  distances);
  for (int q = 0; q < kQueries; ++q) {
    printf("query %d:", q);
    for (int j = 0; j < kK; ++j) {
      const int64_t id = ids[q * kK + j];
      const float single = euclidean_f32(queries, (size_t)q * kDim, rows, (size_t)id * kDim, kDim);
      printf("  row %lld (%.4f%s)", (long long)id, distances[q * kK + j],
             single == distances[q * kK + j] ? "" : ", differs from euclidean_f32!");
    }
    printf("\n");
  }
  /* Row 4 is nearest the first query, row 2 the second. */
  return ids[0] == 4 && ids[kK] == 2 ? 0 : 1;
}

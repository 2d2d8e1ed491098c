/* The three nearest rows of a matrix for each of two queries, with the
 * search library: one call for every query and row, best first, each score
 * the bits euclidean_f32 gives for that pair. Built with pkg-config's
 * norvane-search (which brings norvane); see docs/hosts.md. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <norvane_search.h>

enum { kRows = 5, kDim = 4, kQueries = 2, kK = 3 };

int main(void) {
  const float rows[kRows * kDim] = {
      0, 0, 0, 0,  1, 0, 0, 0,  0, 1, 0, 0,  1, 1, 0, 0,  4, 4, 4, 4,
  };
  const float queries[kQueries * kDim] = {0.9f, 0.1f, 0, 0,  3, 3, 3, 3};
  int64_t ids[kQueries * kK];
  float scores[kQueries * kK];

  printf("norvane %s, search kernels %s\n", norvane_version(), norvane_search_active_isa());
  norvane_knn_f32(NORVANE_METRIC_L2, queries, kDim, kQueries, rows, kDim, kRows, kDim, kK,
                  ids, scores);
  for (int q = 0; q < kQueries; ++q) {
    printf("query %d:", q);
    for (int j = 0; j < kK; ++j) {
      printf("  row %lld (%.2f)", (long long)ids[q * kK + j], scores[q * kK + j]);
    }
    printf("\n");
  }
  /* The header a host was built with and the library it loaded agree. */
  return ids[0] == 1 && ids[kK] == 4 && strcmp(norvane_version(), NORVANE_VERSION_STRING) == 0 ? 0 : 1;
}

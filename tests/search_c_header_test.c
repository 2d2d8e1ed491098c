// SPDX-License-Identifier: Apache-2.0
/* The search header from plain C: it compiles pedantically and links. */
#include <stdio.h>
#include <string.h>

#include "norvane_search.h"

// Scores two rows against one query, ranks them, and exits nonzero on a wrong result or empty
// version string.
int main(void) {
  const float query[3] = {1.0f, 2.0f, 3.0f};
  const float rows[6] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  float out[2];
  int64_t ids[3];
  float scores[3];
  norvane_dot_product_f32_rows(query, rows, 3, 3, 2, out);
  norvane_knn_f32(NORVANE_METRIC_DOT, query, 3, 1, rows, 3, 2, 3, 3, ids, scores);
  // The dots are 1 and 2, so row 1 ranks first; with only two rows, the third id must be -1.
  if (out[0] != 1.0f || out[1] != 2.0f || ids[0] != 1 || ids[1] != 0 || ids[2] != -1) {
    fprintf(stderr, "unexpected results\n");
    return 1;
  }
  printf("norvane %s, search kernels %s\n", norvane_version(), norvane_search_active_isa());
  return strlen(norvane_version()) == 0;
}

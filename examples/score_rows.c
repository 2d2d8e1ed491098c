// SPDX-License-Identifier: Apache-2.0
/* Scores a query against the rows of a matrix with the C API: row i starts
 * at element offset i * dim, so one call per row and no copies.
 * Built with pkg-config; see docs/hosts.md. */
#include <stdio.h>

#include <norvane_simd.h>

enum { kRows = 4, kDim = 6 };

int main(void) {
  /* One matrix row per line. */
  /* clang-format off */
  const float matrix[kRows * kDim] = {
      1, 0, 0, 0, 0, 0,
      0, 1, 0, 0, 0, 0,
      1, 1, 1, 1, 1, 1,
      0.9f, 0.1f, 0, 0, 0, 0,
  };
  /* clang-format on */
  const float query[kDim] = {1, 0.2f, 0, 0, 0, 0};
  size_t best = 0;
  float best_distance = 0;

  printf("norvane level: %s\n", norvane_simd_get_active_isa());
  for (size_t i = 0; i < kRows; ++i) {
    const float distance = euclidean_f32(query, 0, matrix, i * kDim, kDim);
    const float cosine = cosine_f32(query, 0, matrix, i * kDim, kDim);
    printf("row %zu: squared distance %.4f, cosine %.4f\n", i, distance, cosine);
    if (i == 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  printf("nearest row: %zu\n", best);
  return best == 3 ? 0 : 1;
}

// SPDX-License-Identifier: Apache-2.0
// Scores a query against the rows of a matrix from C++: row i starts at
// element offset i * dim. Built with CMake's find_package(norvane); see
// docs/hosts.md.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <norvane_simd.h>

int main() {
  const size_t rows = 1000, dim = 96;
  std::vector<float> matrix(rows * dim);
  uint32_t state = 12345;  // a fixed LCG, so every run sees the same rows
  for (float& x : matrix) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) / 16777216.0f;
  }
  // The query is row 421 with a small change, so row 421 is nearest.
  std::vector<float> query(matrix.begin() + 421 * dim, matrix.begin() + 422 * dim);
  query[0] += 0.05f;

  std::vector<float> dots(rows);
  size_t best = 0;
  float best_distance = 0;
  for (size_t i = 0; i < rows; ++i) {
    dots[i] = dot_product_f32(query.data(), 0, matrix.data(), i * dim, dim);
    const float distance = euclidean_f32(query.data(), 0, matrix.data(), i * dim, dim);
    if (i == 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  std::printf("norvane level: %s\n", norvane_simd_get_active_isa());
  std::printf("nearest of %zu rows: %zu (squared distance %.4f), largest dot %.3f\n", rows, best,
              best_distance, max_f32(dots.data(), dots.size()));
  return best == 421 ? 0 : 1;
}

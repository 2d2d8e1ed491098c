// SPDX-License-Identifier: Apache-2.0
// The product-quantization demo: a 16-float query against a codebook of 4
// subspaces of 4 floats with 8 centroids each. The library builds the dot,
// Euclidean and self-magnitude tables, scores one code, and the host builds
// a pair table to compare two codes; each result sits next to the same
// score computed in double on the decoded vectors.
#include <stdio.h>

#include "demo_support.h"
#include "norvane_simd.h"

namespace norvane_demo {

namespace {

// The sizes fix every buffer here: 4 * 8 * 4 = 128 codebook floats, 4 * 8 = 32 entries per table
// and 16 query floats.
constexpr int kSubspaces = 4, kSize = 4, kClusters = 8, kDim = kSubspaces * kSize;

struct PqDemo {
  std::vector<float> codebooks = lcg_vector(kSubspaces * kClusters * kSize, 3);
  std::vector<float> query = lcg_vector(kDim, 4);
  std::vector<float> dots = std::vector<float>(kSubspaces * kClusters);
  // Both are copies of dots, made for its size. Members are initialised in declaration order, so
  // dots has to stay above them.
  std::vector<float> distances = dots, magnitudes = dots;

  const float* codebook(int m) const { return codebooks.data() + m * kClusters * kSize; }
  // Floats are laid out by subspace, then centroid, then element: centroid (2, 5) starts at 2 * 32
  // + 5 * 4 = 84.
  const float* centroid(int m, int c) const { return codebook(m) + c * kSize; }

  // Joins the chosen centroid of each subspace into a 16-float vector. Each code byte has to be
  // below kClusters, as no bound is checked.
  std::vector<float> decode(const unsigned char* code) const {
    std::vector<float> x;
    for (int m = 0; m < kSubspaces; ++m)
      x.insert(x.end(), centroid(m, code[m]), centroid(m, code[m]) + kSize);
    return x;
  }
};

// Widening before the multiply keeps each product of two floats exact; only the additions round.
double dot(const float* a, const float* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += double{a[i]} * b[i];
  return s;
}

double distance(const float* a, const float* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
  return s;
}

}  // namespace

void run_pq_demo() {
  PqDemo d;
  printf("PQ: a 16-float query; 4 subspaces of 4 floats, 8 centroids each (LCG seeds 3, 4)\n");
  for (int m = 0; m < kSubspaces; ++m) {
    // The codebook pointer already starts at subspace m, while the output pointer is the whole
    // table, so m is what selects the row: row 2 is entries 16 to 23.
    calculate_partial_sums_dot_f32(d.codebook(m), m, kSize, kClusters, d.query.data(), m * kSize,
                                   d.dots.data());
    calculate_partial_sums_euclidean_f32(d.codebook(m), m, kSize, kClusters, d.query.data(),
                                         m * kSize, d.distances.data());
    calculate_partial_sums_self_magnitude_f32(d.codebook(m), m, kSize, kClusters,
                                              d.magnitudes.data());
  }
  printf("  dot table, row 2: ");
  for (int i = 0; i < kClusters; ++i) printf(i == 0 ? "%.4f" : " %.4f", d.dots[2 * kClusters + i]);
  printf("\n");
  // Entry (2, 5) is index 21, checked against centroid 5 of subspace 2 and query floats 8 to 11.
  report("partial_sums_dot", "entry (2, 5)", d.dots[2 * kClusters + 5],
         dot(d.centroid(2, 5), d.query.data() + 2 * kSize, kSize));

  // The codes agree in subspaces 0 and 3, so only subspaces 1 and 2 add to the distance between
  // them.
  const unsigned char code[kSubspaces] = {3, 1, 7, 0};
  const unsigned char other[kSubspaces] = {3, 6, 2, 0};
  const std::vector<float> x = d.decode(code), y = d.decode(other);
  // A dot product splits over the subspaces, so this score is the sum of table entries 3, 9, 23
  // and 24. The squared distance below splits the same way.
  report("assemble_and_sum_f32", "dot, code 3,1,7,0",
         assemble_and_sum_f32(d.dots.data(), kClusters, code, 0, kSubspaces),
         dot(x.data(), d.query.data(), kDim));
  report("assemble_and_sum_f32", "L2, code 3,1,7,0",
         assemble_and_sum_f32(d.distances.data(), kClusters, code, 0, kSubspaces),
         distance(x.data(), d.query.data(), kDim));
  // This is the squared length, without a root; the reference below takes one root over the
  // product of both squared lengths.
  const float query_magnitude = static_cast<float>(dot(d.query.data(), d.query.data(), kDim));
  report("pq_decoded_cosine", "code 3,1,7,0",
         pq_decoded_cosine_similarity_f32(code, 0, kSubspaces, kClusters, d.dots.data(),
                                          d.magnitudes.data(), query_magnitude),
         dot(x.data(), d.query.data(), kDim) /
             sqrt(dot(d.query.data(), d.query.data(), kDim) * dot(x.data(), x.data(), kDim)));

  // The host's pair table: squared centroid distances, upper triangle.
  constexpr int kTriangle = kClusters * (kClusters + 1) / 2;
  // Each subspace stores 8 * 9 / 2 = 36 pairs, diagonal included, for 144 entries in all.
  std::vector<float> pairs(kSubspaces * kTriangle);
  for (int m = 0; m < kSubspaces; ++m) {
    for (int u = 0; u < kClusters; ++u) {
      for (int v = u; v < kClusters; ++v) {
        // Row u starts after the shorter and shorter rows before it: for u = 2, v = 5 that is 16 -
        // 1 + 3 = 18, as rows 0 and 1 hold 8 and 7 entries.
        pairs[m * kTriangle + u * kClusters - u * (u - 1) / 2 + (v - u)] =
            euclidean_f32(d.centroid(m, u), 0, d.centroid(m, v), 0, kSize);
      }
    }
  }
  // Subspace 2 compares centroids 7 and 2, but only pairs with u <= v are stored, so its distance
  // sits at (2, 7), offset 20 in that triangle.
  report("assemble_and_sum_pq_f32", "3,1,7,0 vs 3,6,2,0",
         assemble_and_sum_pq_f32(pairs.data(), kSubspaces, code, 0, other, 0, kClusters),
         distance(x.data(), y.data(), kDim));
}

}  // namespace norvane_demo

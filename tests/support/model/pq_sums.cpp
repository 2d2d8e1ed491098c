// SPDX-License-Identifier: Apache-2.0
#include "model/pq_sums.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norvane_test {
namespace model {

namespace {

// The block width of the code sums: 4 up to 4 positions, 8 up to 8, else N.
size_t block_width(const Arith& k, size_t count) {
  // The width decides how the terms are grouped and so how the sum rounds. With 16 lanes, 6 terms
  // get width 8, which leaves no whole block and adds them one at a time.
  if (count <= 4) return 4;
  if (count <= 8) return std::min<size_t>(8, k.lanes);
  return k.lanes;
}

// The terms t_j summed in lanes of V over whole blocks, the lane sum, then
// the rest one at a time.
float sum_terms(const std::vector<float>& t, size_t V) {
  // For 19 terms and V = 8 this is 16, leaving three for the last loop.
  const size_t whole = t.size() / V * V;
  float sum = 0.0f;
  if (whole > 0) {
    std::vector<float> acc(V, 0.0f);
    for (size_t j = 0; j < whole; ++j) acc[j % V] = acc[j % V] + t[j];
    sum = lane_sum(acc.data(), V);
  }
  // The rest is added in order onto the finished lane sum, not into the lanes, so the rounding
  // depends on this order.
  for (size_t j = whole; j < t.size(); ++j) sum = sum + t[j];
  return sum;
}

}  // namespace

// Counts unordered pairs including a centroid paired with itself: 4 centroids give 10.
long triangle_size(long cluster_count) { return cluster_count * (cluster_count + 1) / 2; }

// Rows run over the smaller index and start at the diagonal, so swapping a and b gives the same
// entry. With 4 centroids, {2, 1} has lo = 1 and hi = 2 and lands at 4 - 0 + 1 = 5; {3, 3} lands
// at 12 - 3 + 0 = 9, the last slot.
long pair_index(long cluster_count, long a, long b) {
  const long lo = std::min(a, b), hi = std::max(a, b);
  return cluster_count * lo - lo * (lo - 1) / 2 + (hi - lo);
}

float assemble_and_sum_f32(const Arith& k, const float* partial_sums, int cluster_count,
                           const unsigned char* codes, int codes_offset, size_t subspace_count) {
  std::vector<float> t(subspace_count);
  for (size_t j = 0; j < subspace_count; ++j) {
    // Each subspace owns a row of cluster_count sums and its code selects the column, so a code
    // must be below cluster_count or it reaches into a later row.
    t[j] = partial_sums[static_cast<long>(j) * cluster_count + codes[codes_offset + j]];
  }
  return sum_terms(t, block_width(k, subspace_count));
}

float assemble_and_sum_pq_f32(const Arith& k, const float* pair_partial_sums, size_t subspace_count,
                              const unsigned char* codes_a, int codes_a_offset,
                              const unsigned char* codes_b, int codes_b_offset, int cluster_count) {
  const long T = triangle_size(cluster_count);
  std::vector<float> t(subspace_count);
  for (size_t j = 0; j < subspace_count; ++j) {
    const long pair =
        pair_index(cluster_count, codes_a[codes_a_offset + j], codes_b[codes_b_offset + j]);
    // Subspaces are a whole triangle apart: with 4 centroids, subspace 2 and pair 5 read entry 2 *
    // 10 + 5 = 25.
    t[j] = pair_partial_sums[static_cast<long>(j) * T + pair];
  }
  return sum_terms(t, block_width(k, subspace_count));
}

float pq_decoded_cosine_similarity_f32(const Arith& k, const unsigned char* codes, int codes_offset,
                                       size_t subspace_count, int cluster_count,
                                       const float* dot_partial_sums,
                                       const float* magnitude_partial_sums, float query_magnitude) {
  std::vector<float> dots(subspace_count), magnitudes(subspace_count);
  for (size_t j = 0; j < subspace_count; ++j) {
    // Both tables share one layout, so a single index fetches the dot and the magnitude of the
    // same centroid.
    const long index = static_cast<long>(j) * cluster_count + codes[codes_offset + j];
    dots[j] = dot_partial_sums[index];
    magnitudes[j] = magnitude_partial_sums[index];
  }
  // Always the full width: short codes get no narrower blocks here.
  const float d = sum_terms(dots, k.lanes);
  const float m = sum_terms(magnitudes, k.lanes);
  // The magnitudes are multiplied first and share one square root, so query_magnitude goes in
  // without its own root taken. With d = 3, magnitudes 9 and 4 give 3 / 6 = 0.5. No branch handles
  // a zero product: with d = 0 the division gives NaN.
  const float p = query_magnitude * m;
  return d / std::sqrt(p);
}

}  // namespace model
}  // namespace norvane_test

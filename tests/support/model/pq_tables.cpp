// SPDX-License-Identifier: Apache-2.0
#include "model/pq_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/float_similarity.h"

namespace norvane_test {
namespace model {

namespace {

// Selects both the per-dimension term and, for centroids outside the groups, the general kernel
// used in fill_row.
enum class TermKind { kDot, kDistance, kSquare };

float term(TermKind kind, float c, float q) {
  switch (kind) {
    case TermKind::kDot: return q * c;
    case TermKind::kDistance: return (c - q) * (c - q);
    case TermKind::kSquare: return c * c;
  }
  return 0.0f;
}

// Centroids per vector on the grouped path, or 0 where the size has none.
size_t group_size(const Arith& k, size_t size) {
  // A size qualifies only if at least one whole centroid fits in a vector: 16 lanes hold four
  // centroids of size 4, while size 16 on 8 lanes gives 0 and takes the general path.
  const bool grouped = size == 2 || size == 4 || size == 8 || size == 16;
  return grouped && size <= k.lanes ? k.lanes / size : 0;
}

// One centroid's separately rounded terms, paired as its size prescribes.
float grouped_entry(const float* p, size_t size) {
  // Float addition is not associative, so the pairing is part of the result and must not be
  // reordered.
  switch (size) {
    case 2: return p[0] + p[1];
    case 4: return (p[0] + p[1]) + (p[2] + p[3]);
    case 8: {
      float u[4];
      // Size 8 first folds its upper half onto the lower, then adds even and odd positions
      // separately: u[0] + u[2], then u[1] + u[3].
      for (size_t t = 0; t < 4; ++t) u[t] = p[t] + p[t + 4];
      return (u[0] + u[2]) + (u[1] + u[3]);
    }
    // Only size 16 arrives here, since group_size gives 0 for the sizes not listed.
    default: return lane_sum(p, Width::k16);
  }
}

// Whole vectors into one accumulator, its lane sum, the rest one at a time.
float self_magnitude_general(const Arith& k, const float* c, size_t size) {
  const size_t N = k.lanes, whole = size / N * N;
  float sum = 0.0f;
  if (whole > 0) {
    std::vector<float> acc(N, 0.0f);
    for (size_t t = 0; t < whole; ++t) acc[t % N] = mul_acc(k, c[t], c[t], acc[t % N]);
    sum = lane_sum(acc.data(), N);
  }
  // The remainder continues on the reduced sum. For size 20 and 8 lanes, 16 elements go through
  // the lanes and four are accumulated here.
  for (size_t t = whole; t < size; ++t) sum = mul_acc(k, c[t], c[t], sum);
  return sum;
}

// Writes one table row, an entry per centroid. Leading centroids that fill whole vectors take the
// grouped path, the others the general kernels; the two add in different orders and can round
// differently for the same data.
void fill_row(const Arith& k, TermKind kind, const float* codebook, int subspace_index, size_t size,
              int cluster_count, const float* q, float* partial_sums) {
  // This must come before the cast to size_t, which would turn a negative count into a huge one.
  if (cluster_count <= 0) return;
  // Widening the index first keeps the product out of int arithmetic. Only the output moves with
  // subspace_index; codebook must already point at this subspace's centroids.
  float* row = partial_sums + long{subspace_index} * cluster_count;
  const size_t count = static_cast<size_t>(cluster_count);
  const size_t G = group_size(k, size);
  // With 10 centroids and G = 4, the first 8 are grouped and the last 2 go to the general path.
  const size_t grouped = G == 0 ? 0 : count / G * G;
  for (size_t i = 0; i < count; ++i) {
    const float* c = codebook + i * size;
    if (i < grouped) {
      // Sixteen is the largest size group_size accepts, so the terms of one centroid fit.
      float p[16];
      for (size_t t = 0; t < size; ++t)
        p[t] = term(kind, c[t], kind == TermKind::kSquare ? 0 : q[t]);
      row[i] = grouped_entry(p, size);
    } else if (kind == TermKind::kDot) {
      row[i] = dot_product_f32(k, c, q, size);
    } else if (kind == TermKind::kDistance) {
      row[i] = euclidean_f32(k, c, q, size);
    } else {
      row[i] = self_magnitude_general(k, c, size);
    }
  }
}

}  // namespace

// query_offset picks the part of the query that belongs to this subspace; subspace_size elements
// are read from there.
void calculate_partial_sums_dot_f32(const Arith& k, const float* codebook, int subspace_index,
                                    size_t subspace_size, int cluster_count, const float* query,
                                    int query_offset, float* partial_sums) {
  fill_row(k, TermKind::kDot, codebook, subspace_index, subspace_size, cluster_count,
           query + query_offset, partial_sums);
}

// Grouped entries are sums of squared differences, with no square root taken.
void calculate_partial_sums_euclidean_f32(const Arith& k, const float* codebook, int subspace_index,
                                          size_t subspace_size, int cluster_count,
                                          const float* query, int query_offset,
                                          float* partial_sums) {
  fill_row(k, TermKind::kDistance, codebook, subspace_index, subspace_size, cluster_count,
           query + query_offset, partial_sums);
}

// Needs no query, so the row depends on the codebook alone and can serve different queries.
void calculate_partial_sums_self_magnitude_f32(const Arith& k, const float* codebook,
                                               int subspace_index, size_t subspace_size,
                                               int cluster_count, float* partial_sums) {
  fill_row(k, TermKind::kSquare, codebook, subspace_index, subspace_size, cluster_count, nullptr,
           partial_sums);
}

}  // namespace model
}  // namespace norvane_test

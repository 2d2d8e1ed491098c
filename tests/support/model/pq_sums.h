// SPDX-License-Identifier: Apache-2.0
// Model of the PQ code sums with their block width, and of the decoded
// cosine. Arguments are the kernels' own, with the set first.
#ifndef NORVANE_TESTS_MODEL_PQ_SUMS_H_
#define NORVANE_TESTS_MODEL_PQ_SUMS_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

float assemble_and_sum_f32(const Arith& k, const float* partial_sums, int cluster_count,
                           const unsigned char* codes, int codes_offset, size_t subspace_count);
float assemble_and_sum_pq_f32(const Arith& k, const float* pair_partial_sums, size_t subspace_count,
                              const unsigned char* codes_a, int codes_a_offset,
                              const unsigned char* codes_b, int codes_b_offset, int cluster_count);
float pq_decoded_cosine_similarity_f32(const Arith& k, const unsigned char* codes, int codes_offset,
                                       size_t subspace_count, int cluster_count,
                                       const float* dot_partial_sums,
                                       const float* magnitude_partial_sums, float query_magnitude);

// Where the pair {a, b} sits in one triangle of a pair table of
// cluster_count centroids, and the triangle's size.
long pair_index(long cluster_count, long a, long b);
long triangle_size(long cluster_count);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_PQ_SUMS_H_

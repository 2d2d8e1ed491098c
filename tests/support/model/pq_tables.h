// SPDX-License-Identifier: Apache-2.0
// Model of the partial-sum table rows: the grouped pairings and the general
// path. Arguments are the kernels' own, with the set first.
#ifndef NORVANE_TESTS_MODEL_PQ_TABLES_H_
#define NORVANE_TESTS_MODEL_PQ_TABLES_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

void calculate_partial_sums_dot_f32(const Arith& k, const float* codebook, int subspace_index,
                                    size_t subspace_size, int cluster_count, const float* query,
                                    int query_offset, float* partial_sums);
void calculate_partial_sums_euclidean_f32(const Arith& k, const float* codebook, int subspace_index,
                                          size_t subspace_size, int cluster_count,
                                          const float* query, int query_offset,
                                          float* partial_sums);
void calculate_partial_sums_self_magnitude_f32(const Arith& k, const float* codebook,
                                               int subspace_index, size_t subspace_size,
                                               int cluster_count, float* partial_sums);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_PQ_TABLES_H_

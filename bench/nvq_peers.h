// SPDX-License-Identifier: Apache-2.0
// Plain NVQ scoring loops, built with -march=native in their own source file.
#ifndef NORVANE_BENCH_NVQ_PEERS_H_
#define NORVANE_BENCH_NVQ_PEERS_H_

#include <stddef.h>

namespace norvane_bench {

// The kernels' signatures and sums, decoded one element at a time in
// natural order (the query is not shuffled).
float plain_nvq_square_l2_distance_8bit(const float* query, const unsigned char* codes,
                                        size_t length, float growth_rate, float midpoint,
                                        float min_value, float max_value);
float plain_nvq_dot_product_8bit(const float* query, const unsigned char* codes, size_t length,
                                 float growth_rate, float midpoint, float min_value,
                                 float max_value);

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_NVQ_PEERS_H_

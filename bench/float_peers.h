// SPDX-License-Identifier: Apache-2.0
// The peers the kernels are measured against. They live in their own source
// file because it is built with -march=native and nothing else may be.
#ifndef NORVANE_BENCH_FLOAT_PEERS_H_
#define NORVANE_BENCH_FLOAT_PEERS_H_

#include <stddef.h>

namespace norvane_bench {

// The obvious scalar loops, with the kernels' signatures and formulas.
float plain_cosine_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                       size_t length);
float plain_dot_product_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                            size_t length);
float plain_euclidean_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                          size_t length);

// hnswlib's distance function: (a, b, pointer to the dimension as size_t).
using HnswlibDist = float (*)(const void*, const void*, const void*);

// The function hnswlib's space picks for this dimension, or nullptr when
// hnswlib was not found at build time.
HnswlibDist hnswlib_l2(size_t dim);
HnswlibDist hnswlib_inner_product(size_t dim);

// The element-wise kernels four ways: the obvious loop kept scalar
// (plain_), the same loop as the compiler vectorises it (autovec_), Eigen's
// expression on mapped vectors (eigen_), and for the vector add and subtract
// OpenBLAS's saxpy with alpha = +1 / -1 (openblas_), which gives the same
// bits: one rounding of dst + src or dst - src.
#define NORVANE_BENCH_ELEMENTWISE_PEER(prefix)                                  \
  void prefix##add_in_place_f32(float* dst, const float* src, size_t length);   \
  void prefix##sub_in_place_f32(float* dst, const float* src, size_t length);   \
  void prefix##add_scalar_in_place_f32(float* dst, float value, size_t length); \
  void prefix##sub_scalar_in_place_f32(float* dst, float value, size_t length); \
  void prefix##min_in_place_f32(float* dst, const float* src, size_t length);   \
  float prefix##max_f32(const float* values, size_t length);
NORVANE_BENCH_ELEMENTWISE_PEER(plain_)
NORVANE_BENCH_ELEMENTWISE_PEER(autovec_)
NORVANE_BENCH_ELEMENTWISE_PEER(eigen_)
#undef NORVANE_BENCH_ELEMENTWISE_PEER

// Once before any peer runs: OpenBLAS on one thread, like the kernels.
void set_up_peers();

void openblas_add_in_place_f32(float* dst, const float* src, size_t length);
void openblas_sub_in_place_f32(float* dst, const float* src, size_t length);
// OpenBLAS's build and the core it chose ("" without OpenBLAS).
const char* openblas_config();
const char* openblas_core();

// The latency floor of max_f32's single accumulator: length / lanes
// dependent maxima on registers alone, at the widest vector this machine
// has; not a maximum of anything, so it is never checked.
float max_chain_floor_f32(const float* values, size_t length);

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_FLOAT_PEERS_H_

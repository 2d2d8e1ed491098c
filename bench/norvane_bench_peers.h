// The peers the kernels are measured against. They live in their own source
// file because it is built with -march=native and nothing else may be.
#ifndef NORVANE_BENCH_PEERS_H_
#define NORVANE_BENCH_PEERS_H_

#include <stddef.h>

namespace norvane_bench {

// The obvious scalar loops, with the kernels' signatures and formulas.
float plain_cosine_f32(const float* a, size_t a_offset, const float* b,
                       size_t b_offset, size_t length);
float plain_dot_product_f32(const float* a, size_t a_offset, const float* b,
                            size_t b_offset, size_t length);
float plain_euclidean_f32(const float* a, size_t a_offset, const float* b,
                          size_t b_offset, size_t length);

// hnswlib's distance function: (a, b, pointer to the dimension as size_t).
using HnswlibDist = float (*)(const void*, const void*, const void*);

// The function hnswlib's space picks for this dimension, or nullptr when
// hnswlib was not found at build time.
HnswlibDist hnswlib_l2(size_t dim);
HnswlibDist hnswlib_inner_product(size_t dim);

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_PEERS_H_

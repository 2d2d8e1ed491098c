// Product quantization: partial-sum tables, code sums, decoded cosine.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_PQ_INL_H_
#define NORVANE_KERNELS_PQ_INL_H_

#include "kernels/reduce-inl.h"
#include "kernels/target-inl.h"

// PLACEHOLDER: the product-quantization kernels land here.
float assemble_and_sum_f32(const float*, int, const unsigned char*, int, size_t) { return 0.0f; }
float assemble_and_sum_pq_f32(const float*, size_t, const unsigned char*, int,
                              const unsigned char*, int, int) { return 0.0f; }
float pq_decoded_cosine_similarity_f32(const unsigned char*, int, size_t, int, const float*,
                                       const float*, float) { return 0.0f; }
void calculate_partial_sums_dot_f32(const float*, int, size_t, int, const float*, int, float*) {}
void calculate_partial_sums_euclidean_f32(const float*, int, size_t, int, const float*, int, float*) {}
void calculate_partial_sums_self_magnitude_f32(const float*, int, size_t, int, float*) {}

#endif  // NORVANE_KERNELS_PQ_INL_H_

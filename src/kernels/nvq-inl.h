// NVQ: 8-bit non-uniform scalar quantization (encode, loss, shuffle, score).
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_NVQ_INL_H_
#define NORVANE_KERNELS_NVQ_INL_H_

#include "kernels/target-inl.h"

// PLACEHOLDER: the NVQ kernels land here.
void nvq_quantize_8bit(const float*, size_t, float, float, float, float, unsigned char*) {}
float nvq_loss(const float*, size_t, float, float, float, float, int) { return 0.0f; }
float nvq_uniform_loss(const float*, size_t, float, float, int) { return 0.0f; }
float nvq_square_l2_distance_8bit(const float*, const unsigned char*, size_t, float, float,
                                  float, float) { return 0.0f; }
float nvq_dot_product_8bit(const float*, const unsigned char*, size_t, float, float, float,
                           float) { return 0.0f; }
int64_t nvq_cosine_8bit_packed(const float*, const unsigned char*, size_t, float, float, float,
                               float, const float*) { return 0; }
void nvq_shuffle_query_in_place_8bit(float*, size_t) {}

#endif  // NORVANE_KERNELS_NVQ_INL_H_

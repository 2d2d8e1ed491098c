// SPDX-License-Identifier: Apache-2.0
// Model of the float similarity kernels: dot product, squared Euclidean
// distance, cosine (the narrow path, four accumulators, the partial tail).
#ifndef NORVANE_TESTS_MODEL_FLOAT_SIMILARITY_H_
#define NORVANE_TESTS_MODEL_FLOAT_SIMILARITY_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

float dot_product_f32(const Arith& k, const float* a, const float* b, size_t n);
float euclidean_f32(const Arith& k, const float* a, const float* b, size_t n);
float cosine_f32(const Arith& k, const float* a, const float* b, size_t n);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_FLOAT_SIMILARITY_H_

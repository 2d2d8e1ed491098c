// SPDX-License-Identifier: Apache-2.0
// Model of the element-wise kernels: one IEEE operation per element for the
// in-place updates; whole blocks, a fixed lane maximum and a scalar tail for
// the maximum.
#ifndef NORVANE_TESTS_MODEL_ELEMENTWISE_H_
#define NORVANE_TESTS_MODEL_ELEMENTWISE_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

void add_in_place_f32(float* dst, const float* src, size_t n);
void add_scalar_in_place_f32(float* dst, float value, size_t n);
void sub_in_place_f32(float* dst, const float* src, size_t n);
void sub_scalar_in_place_f32(float* dst, float value, size_t n);
void min_in_place_f32(float* dst, const float* src, size_t n);
float max_f32(const Arith& k, const float* values, size_t n);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_ELEMENTWISE_H_

// SPDX-License-Identifier: Apache-2.0
// Model of NVQ encoding and the two quantization losses, with their block
// and tail structure.
#ifndef NORVANE_TESTS_MODEL_NVQ_ENCODE_H_
#define NORVANE_TESTS_MODEL_NVQ_ENCODE_H_

#include "model/nvq_transfer.h"

namespace norvane_test {
namespace model {

void nvq_quantize_8bit(const Arith& k, const float* values, size_t n, float growth_rate,
                       float midpoint, float min_value, float max_value, uint8_t* codes);
float nvq_loss(const Arith& k, const float* values, size_t n, float growth_rate, float midpoint,
               float min_value, float max_value, int bits);
float nvq_uniform_loss(const Arith& k, const float* values, size_t n, float min_value,
                       float max_value, int bits);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_NVQ_ENCODE_H_

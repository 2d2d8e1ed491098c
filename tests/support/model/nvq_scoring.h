// SPDX-License-Identifier: Apache-2.0
// Model of the NVQ query shuffle and of scoring a query against codes, with
// their block, plane, group and tail structure.
#ifndef NORVANE_TESTS_MODEL_NVQ_SCORING_H_
#define NORVANE_TESTS_MODEL_NVQ_SCORING_H_

#include "model/nvq_transfer.h"

namespace norvane_test {
namespace model {

// Blocks of 4N: position jN + r takes the element from 4r + j.
void nvq_shuffle_query_in_place_8bit(const Arith& k, float* query, size_t n);
float nvq_square_l2_distance_8bit(const Arith& k, const float* query, const uint8_t* codes,
                                  size_t n, float growth_rate, float midpoint, float min_value,
                                  float max_value);
float nvq_dot_product_8bit(const Arith& k, const float* query, const uint8_t* codes, size_t n,
                           float growth_rate, float midpoint, float min_value, float max_value);
// Norm total's bits in the upper half, dot total's in the lower.
uint64_t nvq_cosine_8bit_packed(const Arith& k, const float* query, const uint8_t* codes, size_t n,
                                float growth_rate, float midpoint, float min_value, float max_value,
                                const float* centroid);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_NVQ_SCORING_H_

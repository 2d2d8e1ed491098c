// SPDX-License-Identifier: Apache-2.0
// Model of the NVQ transfer functions, one lane at a time: piecewise-linear
// exp2 and log2 from exponent arithmetic, the logistic and its inverse, and
// the constants derived from the four parameters, fused or not as the set is.
#ifndef NORVANE_TESTS_MODEL_NVQ_TRANSFER_H_
#define NORVANE_TESTS_MODEL_NVQ_TRANSFER_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

float fast_exp2(const Arith& k, float t);
float fast_logistic(const Arith& k, float t);  // E / (1 + E), E = fast_exp2(t)
float fast_log2(float z);
float fast_logit(float p);  // fast_log2(p / (1 - p))

// The constants derived from the four parameters, in single precision.
struct NvqConstants {
  float range;
  float scaled_growth_rate;
  float scaled_midpoint;
  float logistic_bias;
  float inverse_scaled_growth_rate;
  float logistic_min;
  float logistic_max;
};

NvqConstants nvq_constants(const Arith& k, float growth_rate, float midpoint, float min_value,
                           float max_value);

// t(x) = x * scaled_growth_rate + logistic_bias.
float logistic_argument(const Arith& k, const NvqConstants& c, float x);
// Value to logistic domain, and back.
float nvq_forward(const Arith& k, const NvqConstants& c, float x);
float nvq_inverse(const Arith& k, const NvqConstants& c, float p);
// p = q * step + logistic_min, then the inverse transfer.
float nvq_decode(const Arith& k, const NvqConstants& c, float step, int32_t q);
// (logistic_max - logistic_min) / 255, the step of the stored codes.
float nvq_code_step(const NvqConstants& c);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_NVQ_TRANSFER_H_

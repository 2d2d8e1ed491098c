// Model of the NVQ kernels: the transfer functions (piecewise-linear exp2
// and log2 from exponent arithmetic, the logistic and its inverse) one lane
// at a time, and the seven kernels with their block, plane, group and tail
// structure, fused or not as the set is.
#ifndef NORVANE_TESTS_MODEL_NVQ_H_
#define NORVANE_TESTS_MODEL_NVQ_H_

#include "model/common.h"

namespace norvane_test {
namespace model {

// ---- Transfer functions -------------------------------------------------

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

// ---- Kernels ------------------------------------------------------------

void nvq_quantize_8bit(const Arith& k, const float* values, size_t n, float growth_rate,
                       float midpoint, float min_value, float max_value, uint8_t* codes);
float nvq_loss(const Arith& k, const float* values, size_t n, float growth_rate, float midpoint,
               float min_value, float max_value, int bits);
float nvq_uniform_loss(const Arith& k, const float* values, size_t n, float min_value,
                       float max_value, int bits);
// Blocks of 4N: position jN + r takes the element from 4r + j.
void nvq_shuffle_query_in_place_8bit(const Arith& k, float* query, size_t n);
float nvq_square_l2_distance_8bit(const Arith& k, const float* query, const uint8_t* codes,
                                  size_t n, float growth_rate, float midpoint, float min_value,
                                  float max_value);
float nvq_dot_product_8bit(const Arith& k, const float* query, const uint8_t* codes, size_t n,
                           float growth_rate, float midpoint, float min_value, float max_value);
// Norm total's bits in the upper half, dot total's in the lower.
uint64_t nvq_cosine_8bit_packed(const Arith& k, const float* query, const uint8_t* codes,
                                size_t n, float growth_rate, float midpoint, float min_value,
                                float max_value, const float* centroid);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_NVQ_H_

// SPDX-License-Identifier: Apache-2.0
// The scalar model of the kernel sets: what every family's model shares.
// Each set is modelled lane by lane (N lanes held in arrays), with fused or
// separate multiply-add and the exact accumulation and reduction orders.
// All model sources are built with -ffp-contract=off, so every + and * is
// one rounding and std::fma is the only fused operation; the kernels must
// match the model bit for bit.
#ifndef NORVANE_TESTS_MODEL_COMMON_H_
#define NORVANE_TESTS_MODEL_COMMON_H_

#include <stddef.h>
#include <stdint.h>

namespace norvane_test {
namespace model {

// What distinguishes one kernel set's arithmetic from another's.
struct Arith {
  size_t lanes;       // N: 4, 8 or 16
  bool fused;         // multiply-add with one rounding
  size_t narrow_max;  // longest vector taken by the narrow path; 0 = none
};

// The lane counts a fixed-order reduction is defined for.
enum class Width : size_t { k4 = 4, k8 = 8, k16 = 16 };

// Width of n lanes; aborts for any other count, so a model can never reduce
// a lane count the kernels do not have.
Width width_of(size_t n);

// The fixed-order horizontal sum: 4 lanes (x0 + x3) + (x1 + x2); 8 lanes fold
// x_j + x_(j+4) first; 16 lanes fold (x_j + x_(j+4)) + (x_(j+8) + x_(j+12)).
float lane_sum(const float* lanes, Width width);
inline float lane_sum(const float* lanes, size_t n) { return lane_sum(lanes, width_of(n)); }

// acc + x * y, with one rounding where the set fuses and two where it does not.
float mul_acc(const Arith& k, float x, float y, float acc);

// Truncation toward zero to int32 with saturation: x >= 2^31 gives
// 2147483647; NaN and x < -2^31 give -2147483648.
int32_t truncate_saturating(float x);

// Element i of a block of lanes starting at `start`, or +0.0 at and past n:
// the zero fill of a bounded tail load.
inline float lane_value(const float* v, size_t start, size_t lane, size_t n) {
  return start + lane < n ? v[start + lane] : 0.0f;
}

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_MODEL_COMMON_H_

// A lane-faithful scalar model of each kernel set: N lanes held in arrays,
// fused or separate multiply-add, and the exact accumulation and reduction
// orders. Built with -ffp-contract=off so that the compiler adds no fusing
// of its own; the kernels must match it bit for bit.
#ifndef NORVANE_TESTS_SCALAR_MODEL_H_
#define NORVANE_TESTS_SCALAR_MODEL_H_

#include <stddef.h>

namespace norvane_test {
namespace model {

// What distinguishes one kernel set's arithmetic from another's.
struct Arith {
  size_t lanes;       // N: 4, 8 or 16
  bool fused;         // multiply-add with one rounding
  size_t narrow_max;  // longest vector taken by the narrow path; 0 = none
};

float dot_product(const Arith& k, const float* a, const float* b, size_t n);
float euclidean(const Arith& k, const float* a, const float* b, size_t n);
float cosine(const Arith& k, const float* a, const float* b, size_t n);

// The fixed-order horizontal sum of n = 4, 8 or 16 lanes.
float lane_sum(const float* lanes, size_t n);

// Element-wise updates: one IEEE operation per element, no lanes involved.
void add_in_place(float* dst, const float* src, size_t n);
void add_scalar_in_place(float* dst, float value, size_t n);
void sub_in_place(float* dst, const float* src, size_t n);
void sub_scalar_in_place(float* dst, float value, size_t n);
void min_in_place(float* dst, const float* src, size_t n);

// Max over whole blocks, the fixed lane maximum, then the scalar tail.
float max(const Arith& k, const float* values, size_t n);

}  // namespace model
}  // namespace norvane_test

#endif  // NORVANE_TESTS_SCALAR_MODEL_H_

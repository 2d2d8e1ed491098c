// The kernels grouped by shape, each with its slot and its model, so that
// every suite (model sweep, guard pages, exports) walks the same lists.
#ifndef NORVANE_TESTS_KERNEL_CASES_H_
#define NORVANE_TESTS_KERNEL_CASES_H_

#include "norvane_simd_table.h"
#include "scalar_model.h"

namespace norvane_test {

// (a, a_offset, b, b_offset, length) -> float.
using PairFn = float (*)(const float*, size_t, const float*, size_t, size_t);
using PairModel = float (*)(const model::Arith&, const float*, const float*, size_t);

struct PairKernel {
  const char* name;
  PairFn norvane::DispatchTable::*slot;
  PairModel model;
};

inline const PairKernel kPairKernels[] = {
    {"dot_product_f32", &norvane::DispatchTable::dot_product_f32, model::dot_product},
    {"euclidean_f32", &norvane::DispatchTable::euclidean_f32, model::euclidean},
    {"cosine_f32", &norvane::DispatchTable::cosine_f32, model::cosine},
};

// An in-place kernel as the suites see it: dst, its operand (a vector, or the
// first element of one as the scalar), the length.
struct InPlaceKernel {
  const char* name;
  void (*run)(const norvane::DispatchTable& t, float* dst, const float* src, size_t n);
  void (*model)(float* dst, const float* src, size_t n);
};

inline const InPlaceKernel kInPlaceKernels[] = {
    {"add_in_place_f32",
     [](const norvane::DispatchTable& t, float* d, const float* s, size_t n) { t.add_in_place_f32(d, s, n); },
     model::add_in_place},
    {"sub_in_place_f32",
     [](const norvane::DispatchTable& t, float* d, const float* s, size_t n) { t.sub_in_place_f32(d, s, n); },
     model::sub_in_place},
    {"min_in_place_f32",
     [](const norvane::DispatchTable& t, float* d, const float* s, size_t n) { t.min_in_place_f32(d, s, n); },
     model::min_in_place},
    {"add_scalar_in_place_f32",
     [](const norvane::DispatchTable& t, float* d, const float* s, size_t n) { t.add_scalar_in_place_f32(d, s[0], n); },
     [](float* d, const float* s, size_t n) { model::add_scalar_in_place(d, s[0], n); }},
    {"sub_scalar_in_place_f32",
     [](const norvane::DispatchTable& t, float* d, const float* s, size_t n) { t.sub_scalar_in_place_f32(d, s[0], n); },
     [](float* d, const float* s, size_t n) { model::sub_scalar_in_place(d, s[0], n); }},
};

}  // namespace norvane_test

#endif  // NORVANE_TESTS_KERNEL_CASES_H_

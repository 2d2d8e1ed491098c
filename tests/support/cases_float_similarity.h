// SPDX-License-Identifier: Apache-2.0
// The arguments of dot product, squared Euclidean distance and cosine:
// (a, a_offset, b, b_offset, length) -> float.
#ifndef NORVANE_TESTS_CASES_FLOAT_SIMILARITY_H_
#define NORVANE_TESTS_CASES_FLOAT_SIMILARITY_H_

#include "kernel_cases.h"

namespace norvane_test {

// Arrays: a, b, each holding its offset's elements before the length read.
struct FloatPairArgs final : ArgsOf<FloatPairArgs> {
  size_t length = 0;
  size_t a_offset = 0;
  size_t b_offset = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
    f("a_offset", a_offset);
    f("b_offset", b_offset);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 2),
                    CheckArray(arrays, 0, "a", Array::Type::kFloat, false, a_offset + length),
                    CheckArray(arrays, 1, "b", Array::Type::kFloat, false, b_offset + length)});
  }
};

// The export's argument list from the call, given to `fn` (a kernel, or a
// model that takes the same list).
template <class Fn>
Result InvokeFloatPair(Fn fn, const Call& c, const Placed& p) {
  const FloatPairArgs& a = Get<FloatPairArgs>(c);
  return Result::Float(fn(At<float>(p, 0), a.a_offset, At<float>(p, 1), a.b_offset, a.length));
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_FLOAT_SIMILARITY_H_

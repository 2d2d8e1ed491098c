// SPDX-License-Identifier: Apache-2.0
// The arguments of the in-place updates (dst, src or value, length) and of
// the maximum (values, length) -> float.
#ifndef NORVANE_TESTS_CASES_ELEMENTWISE_H_
#define NORVANE_TESTS_CASES_ELEMENTWISE_H_

#include "kernel_cases.h"

namespace norvane_test {

// Arrays: dst (written), src, both of exactly `length` elements, so that a
// read one past src meets a guard page. `value` is the scalar rows' operand.
struct InPlaceArgs final : ArgsOf<InPlaceArgs> {
  size_t length = 0;
  float value = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
    f("value", value);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 2),
                    CheckArray(arrays, 0, "dst", Array::Type::kFloat, true, length),
                    CheckArray(arrays, 1, "src", Array::Type::kFloat, false, length)});
  }
};

// Arrays: values.
struct ValuesArgs final : ArgsOf<ValuesArgs> {
  size_t length = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 1),
                    CheckArray(arrays, 0, "values", Array::Type::kFloat, false, length)});
  }
};

// Each shape's export argument list from the call, given to `fn`.
template <class Fn>
Result InvokeInPlaceVector(Fn fn, const Call& c, const Placed& p) {
  fn(At<float>(p, 0), At<float>(p, 1), Get<InPlaceArgs>(c).length);
  return Result::None();
}

template <class Fn>
Result InvokeInPlaceScalar(Fn fn, const Call& c, const Placed& p) {
  const InPlaceArgs& a = Get<InPlaceArgs>(c);
  fn(At<float>(p, 0), a.value, a.length);
  return Result::None();
}

template <class Fn>
Result InvokeValues(Fn fn, const Call& c, const Placed& p) {
  return Result::Float(fn(At<float>(p, 0), Get<ValuesArgs>(c).length));
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_ELEMENTWISE_H_

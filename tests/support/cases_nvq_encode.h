// SPDX-License-Identifier: Apache-2.0
// The arguments of NVQ encoding (values, length, params, codes) and of the
// two losses (values, length, params, bits) -> float.
#ifndef NORVANE_TESTS_CASES_NVQ_ENCODE_H_
#define NORVANE_TESTS_CASES_NVQ_ENCODE_H_

#include "cases_nvq_params.h"
#include "kernel_cases.h"

namespace norvane_test {

// Arrays: values, codes (written; its old bytes must go).
struct QuantizeArgs final : ArgsOf<QuantizeArgs> {
  size_t length = 0;
  NvqParams params;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
    params.Fields(f);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 2),
                    CheckArray(arrays, 0, "values", Array::Type::kFloat, false, length),
                    CheckArray(arrays, 1, "codes", Array::Type::kByte, true, length)});
  }
};

// Arrays: values. The uniform loss reads min_value and max_value only.
struct LossArgs final : ArgsOf<LossArgs> {
  size_t length = 0;
  NvqParams params;
  int bits = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
    params.Fields(f);
    f("bits", bits);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 1),
                    CheckArray(arrays, 0, "values", Array::Type::kFloat, false, length)});
  }
};

// The export argument lists, given to `fn`.
template <class Fn>
Result InvokeQuantize(Fn fn, const Call& c, const Placed& p) {
  const QuantizeArgs& a = Get<QuantizeArgs>(c);
  fn(At<float>(p, 0), a.length, a.params.growth_rate, a.params.midpoint, a.params.min_value,
     a.params.max_value, At<uint8_t>(p, 1));
  return Result::None();
}

template <class Fn>
Result InvokeLoss(Fn fn, const Call& c, const Placed& p) {
  const LossArgs& a = Get<LossArgs>(c);
  return Result::Float(fn(At<float>(p, 0), a.length, a.params.growth_rate, a.params.midpoint,
                          a.params.min_value, a.params.max_value, a.bits));
}

template <class Fn>
Result InvokeUniformLoss(Fn fn, const Call& c, const Placed& p) {
  const LossArgs& a = Get<LossArgs>(c);
  return Result::Float(
      fn(At<float>(p, 0), a.length, a.params.min_value, a.params.max_value, a.bits));
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_NVQ_ENCODE_H_

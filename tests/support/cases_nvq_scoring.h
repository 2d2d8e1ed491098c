// SPDX-License-Identifier: Apache-2.0
// The arguments of the NVQ query shuffle (query, length) and of scoring a
// query against codes (query, codes, length, params[, centroid]) -> float or
// packed floats.
#ifndef NORVANE_TESTS_CASES_NVQ_SCORING_H_
#define NORVANE_TESTS_CASES_NVQ_SCORING_H_

#include "cases_nvq_params.h"
#include "kernel_cases.h"

namespace norvane_test {

// Arrays: query (written).
struct ShuffleArgs final : ArgsOf<ShuffleArgs> {
  size_t length = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf({CheckArrayCount(arrays, 1),
                    CheckArray(arrays, 0, "query", Array::Type::kFloat, true, length)});
  }
};

// Arrays: query, codes, and for the cosine a centroid. reference_lanes is
// the lane count whose block pairing the double reference follows (0: no
// reference).
struct ScoringArgs final : ArgsOf<ScoringArgs> {
  size_t length = 0;
  NvqParams params;
  bool centroid = false;
  int reference_lanes = 0;

  template <class F>
  void Fields(F&& f) const {
    f("length", length);
    params.Fields(f);
    f("centroid", centroid);
    f("reference_lanes", reference_lanes);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    return FirstOf(
        {CheckArrayCount(arrays, centroid ? 3 : 2),
         CheckArray(arrays, 0, "query", Array::Type::kFloat, false, length),
         CheckArray(arrays, 1, "codes", Array::Type::kByte, false, length),
         centroid ? CheckArray(arrays, 2, "centroid", Array::Type::kFloat, false, length) : ""});
  }
};

// The export argument lists, given to `fn`.
template <class Fn>
Result InvokeShuffle(Fn fn, const Call& c, const Placed& p) {
  fn(At<float>(p, 0), Get<ShuffleArgs>(c).length);
  return Result::None();
}

template <class Fn>
Result InvokeScoring(Fn fn, const Call& c, const Placed& p) {
  const ScoringArgs& a = Get<ScoringArgs>(c);
  return Result::Float(fn(At<float>(p, 0), At<uint8_t>(p, 1), a.length, a.params.growth_rate,
                          a.params.midpoint, a.params.min_value, a.params.max_value));
}

template <class Fn>
Result InvokePackedCosine(Fn fn, const Call& c, const Placed& p) {
  const ScoringArgs& a = Get<ScoringArgs>(c);
  return Result::Packed(static_cast<uint64_t>(
      fn(At<float>(p, 0), At<uint8_t>(p, 1), a.length, a.params.growth_rate, a.params.midpoint,
         a.params.min_value, a.params.max_value, At<float>(p, 2))));
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_NVQ_SCORING_H_

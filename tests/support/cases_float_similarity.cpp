// SPDX-License-Identifier: Apache-2.0
// Rows for dot product, squared Euclidean distance and cosine:
// (a, a_offset, b, b_offset, length) -> float.
#include <cmath>

#include "cases_float_similarity.h"
#include "model/float_similarity.h"

namespace norvane_test {

namespace {

constexpr double kEpsilon = 0x1p-24;  // half an ulp of 1.0f

// Half the calls start at offset 0, so that a range starting right after a
// guard page is tried too.
Call MakePair(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  std::uniform_int_distribution<size_t> offset(0, 15), coin(0, 1);
  FloatPairArgs args;
  args.length = n;
  args.a_offset = coin(rng) ? offset(rng) : 0;
  args.b_offset = coin(rng) ? offset(rng) : 0;
  return CallOf({Array::Floats(RandomFloats(rng, args.a_offset + n, kind)),
                 Array::Floats(RandomFloats(rng, args.b_offset + n, kind))},
                args);
}

// The model reads from where the ranges start.
template <class Model>
auto AtOffsets(const model::Arith& k, Model model_function) {
  return [&k, model_function](const float* a, size_t a_offset, const float* b, size_t b_offset,
                              size_t length) {
    return model_function(k, a + a_offset, b + b_offset, length);
  };
}

// Sums of the terms and of their magnitudes, in double.
struct Sums {
  double value = 0, magnitude = 0;
};

template <class Term>
Sums SumTerms(const Call& c, Term term) {
  Sums s;
  const FloatPairArgs& args = Get<FloatPairArgs>(c);
  const float* a = c.arrays[0].floats.data() + args.a_offset;
  const float* b = c.arrays[1].floats.data() + args.b_offset;
  for (size_t i = 0; i < args.length; ++i) {
    const double t = term(double{a[i]}, double{b[i]});
    s.value += t;
    s.magnitude += std::fabs(t);
  }
  return s;
}

// A float sum of n terms is within about n rounding errors of the exact sum.
Reference Bounded(const Sums& s, size_t n) {
  return {s.value, static_cast<double>(n + 2) * kEpsilon * s.magnitude};
}

Reference DotReference(const Call& c) {
  return Bounded(SumTerms(c, [](double x, double y) { return x * y; }),
                 Get<FloatPairArgs>(c).length);
}

Reference EuclideanReference(const Call& c) {
  return Bounded(SumTerms(c, [](double x, double y) { return (x - y) * (x - y); }),
                 Get<FloatPairArgs>(c).length);
}

// |cos| <= 1 and the dot's error is bounded by the norms (Cauchy-Schwarz), so
// the whole error is a few n rounding errors.
Reference CosineReference(const Call& c) {
  const Sums ab = SumTerms(c, [](double x, double y) { return x * y; });
  const Sums aa = SumTerms(c, [](double x, double) { return x * x; });
  const Sums bb = SumTerms(c, [](double, double y) { return y * y; });
  const double n = static_cast<double>(Get<FloatPairArgs>(c).length);
  return {ab.value / std::sqrt(aa.value * bb.value), (2 * n + 6) * kEpsilon};
}

#define NORVANE_PAIR_ROW(kernel, reference)                                              \
  KernelCase {                                                                           \
#kernel, NORVANE_SLOT(kernel), SweepLengthsFor, ShortLengthsFor, MakePair,             \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {              \
          return InvokeFloatPair(t.kernel, c, p);                                          \
        },                                                                                 \
        [](const model::Arith& k, const Call& c, const Placed& p) {                        \
          return InvokeFloatPair(AtOffsets(k, model::kernel), c, p);                       \
        },                                                                                 \
        reference \
  }

}  // namespace

std::vector<KernelCase> FloatSimilarityCases() {
  return {
      NORVANE_PAIR_ROW(cosine_f32, CosineReference),
      NORVANE_PAIR_ROW(dot_product_f32, DotReference),
      NORVANE_PAIR_ROW(euclidean_f32, EuclideanReference),
  };
}

}  // namespace norvane_test

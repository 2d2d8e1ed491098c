// Rows for dot product, squared Euclidean distance and cosine:
// (a, a_offset, b, b_offset, length) -> float.
#include <cmath>

#include "kernel_cases.h"
#include "model/float_similarity.h"

namespace norvane_test {

namespace {

constexpr double kEpsilon = 0x1p-24;  // half an ulp of 1.0f

// arrays: a, b; sizes: length, a_offset, b_offset. Half the calls start at
// offset 0, so that a range starting right after a guard page is tried too.
Call MakePair(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  std::uniform_int_distribution<size_t> offset(0, 15), coin(0, 1);
  Call c;
  const size_t a_off = coin(rng) ? offset(rng) : 0, b_off = coin(rng) ? offset(rng) : 0;
  c.arrays = {Array::Floats(RandomFloats(rng, a_off + n, kind)),
              Array::Floats(RandomFloats(rng, b_off + n, kind))};
  c.sizes[0] = n;
  c.sizes[1] = a_off;
  c.sizes[2] = b_off;
  c.label = "length " + std::to_string(n) + ", offsets " + std::to_string(a_off) + " and " +
            std::to_string(b_off);
  return c;
}

const float* PairA(const Call& c, const Placed& p) { return At<float>(p, 0) + c.sizes[1]; }
const float* PairB(const Call& c, const Placed& p) { return At<float>(p, 1) + c.sizes[2]; }

// Sums of the terms and of their magnitudes, in double.
struct Sums {
  double value = 0, magnitude = 0;
};

template <class Term>
Sums SumTerms(const Call& c, Term term) {
  Sums s;
  const float* a = c.arrays[0].floats.data() + c.sizes[1];
  const float* b = c.arrays[1].floats.data() + c.sizes[2];
  for (size_t i = 0; i < c.sizes[0]; ++i) {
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
  return Bounded(SumTerms(c, [](double x, double y) { return x * y; }), c.sizes[0]);
}

Reference EuclideanReference(const Call& c) {
  return Bounded(SumTerms(c, [](double x, double y) { return (x - y) * (x - y); }), c.sizes[0]);
}

// |cos| <= 1 and the dot's error is bounded by the norms (Cauchy-Schwarz), so
// the whole error is a few n rounding errors.
Reference CosineReference(const Call& c) {
  const Sums ab = SumTerms(c, [](double x, double y) { return x * y; });
  const Sums aa = SumTerms(c, [](double x, double) { return x * x; });
  const Sums bb = SumTerms(c, [](double, double y) { return y * y; });
  const double n = static_cast<double>(c.sizes[0]);
  return {ab.value / std::sqrt(aa.value * bb.value), (2 * n + 6) * kEpsilon};
}

#define NORVANE_PAIR_ROW(kernel, reference)                                              \
  KernelCase {                                                                           \
    #kernel, NORVANE_SLOT(kernel), SweepLengthsFor,                                      \
        ShortLengthsFor, MakePair,                                                       \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {            \
          return Result::Float(t.kernel(At<float>(p, 0), c.sizes[1], At<float>(p, 1),   \
                                        c.sizes[2], c.sizes[0]));                        \
        },                                                                               \
        [](const model::Arith& k, const Call& c, const Placed& p) {                      \
          return Result::Float(model::kernel(k, PairA(c, p), PairB(c, p), c.sizes[0]));  \
        },                                                                               \
        reference                                                                        \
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

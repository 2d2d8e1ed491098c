// Rows for the in-place updates (dst, src or value, length) and the maximum
// (values, length) -> float.
#include <algorithm>
#include <cfloat>

#include "kernel_cases.h"
#include "model/elementwise.h"

namespace norvane_test {

namespace {

// arrays: dst (written), src of exactly n elements, so that a read one past
// its end meets the guard page; sizes: length; params: the scalar operand,
// drawn from the same kind of data.
Call MakeInPlace(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, n, kind), /*written=*/true),
              Array::Floats(RandomFloats(rng, n, kind))};
  c.sizes[0] = n;
  c.params[0] = RandomFloats(rng, 1, kind)[0];
  c.label = "length " + std::to_string(n);
  return c;
}

// arrays: values; sizes: length.
Call MakeValues(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, n, kind))};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n);
  return c;
}

// Every element's maximum is exact: the bound is zero.
Reference MaxReference(const Call& c) {
  double m = -FLT_MAX;
  for (float x : c.arrays[0].floats) m = std::max<double>(m, x);
  return {m, 0.0};
}

#define NORVANE_VECTOR_ROW(kernel)                                                    \
  KernelCase {                                                                        \
    #kernel, NORVANE_SLOT(kernel), SweepLengthsFor, ShortLengthsFor, MakeInPlace,     \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {         \
          t.kernel(At<float>(p, 0), At<float>(p, 1), c.sizes[0]);                     \
          return Result::None();                                                      \
        },                                                                            \
        [](const model::Arith&, const Call& c, const Placed& p) {                     \
          model::kernel(At<float>(p, 0), At<float>(p, 1), c.sizes[0]);                \
          return Result::None();                                                      \
        }                                                                             \
  }

#define NORVANE_SCALAR_ROW(kernel)                                                    \
  KernelCase {                                                                        \
    #kernel, NORVANE_SLOT(kernel), SweepLengthsFor, ShortLengthsFor, MakeInPlace,     \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {         \
          t.kernel(At<float>(p, 0), c.params[0], c.sizes[0]);                         \
          return Result::None();                                                      \
        },                                                                            \
        [](const model::Arith&, const Call& c, const Placed& p) {                     \
          model::kernel(At<float>(p, 0), c.params[0], c.sizes[0]);                    \
          return Result::None();                                                      \
        }                                                                             \
  }

}  // namespace

std::vector<KernelCase> ElementwiseCases() {
  return {
      NORVANE_VECTOR_ROW(add_in_place_f32),
      NORVANE_SCALAR_ROW(add_scalar_in_place_f32),
      NORVANE_VECTOR_ROW(sub_in_place_f32),
      NORVANE_SCALAR_ROW(sub_scalar_in_place_f32),
      KernelCase{"max_f32", NORVANE_SLOT(max_f32), SweepLengthsFor, ShortLengthsFor, MakeValues,
                 [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
                   return Result::Float(t.max_f32(At<float>(p, 0), c.sizes[0]));
                 },
                 [](const model::Arith& k, const Call& c, const Placed& p) {
                   return Result::Float(model::max_f32(k, At<float>(p, 0), c.sizes[0]));
                 },
                 MaxReference},
      NORVANE_VECTOR_ROW(min_in_place_f32),
  };
}

}  // namespace norvane_test

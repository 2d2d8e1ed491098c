// SPDX-License-Identifier: Apache-2.0
// Rows for the in-place updates (dst, src or value, length) and the maximum
// (values, length) -> float.
#include <algorithm>
#include <cfloat>

#include "cases_elementwise.h"
#include "model/elementwise.h"

namespace norvane_test {

namespace {

// The scalar operand is drawn from the same kind of data.
Call MakeInPlace(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  // One maker serves both the vector and the scalar rows. The scalar invoker passes value and
  // leaves src unused, while the vector invoker passes src and ignores value.
  InPlaceArgs args;
  args.length = n;
  // The two declarators are evaluated left to right, so dst is drawn before src and value last;
  // changing that order changes the data a given generator state produces.
  std::vector<float> dst = RandomFloats(rng, n, kind), src = RandomFloats(rng, n, kind);
  args.value = RandomFloats(rng, 1, kind)[0];
  // The written flag on dst is what gets it copied back and compared. These kernels return
  // nothing, so dst is their whole outcome.
  return CallOf({Array::Floats(std::move(dst), /*written=*/true), Array::Floats(std::move(src))},
                args);
}

Call MakeValues(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  ValuesArgs args;
  // Has to equal the array's element count, which ValuesArgs::Mismatch checks.
  args.length = n;
  return CallOf({Array::Floats(RandomFloats(rng, n, kind))}, args);
}

// Every element's maximum is exact: the bound is zero.
Reference MaxReference(const Call& c) {
  // The lowest finite float, so any finite element replaces or equals it, and an empty array
  // yields -FLT_MAX.
  double m = -FLT_MAX;
  // The explicit double is needed because m and x differ in type; widening a float is exact.
  for (float x : c.arrays[0].floats) m = std::max<double>(m, x);
  return {m, 0.0};
}

// The in-place models take the export's arguments; they need no Arith.
#define NORVANE_IN_PLACE_ROW(kernel, invoke)                                                         \
  KernelCase {                                                                                       \
#kernel, NORVANE_SLOT(kernel), SweepLengthsFor, ShortLengthsFor, MakeInPlace,                    \
        [](const norvane::DispatchTable& t, const Call& c,                                           \
           const Placed&                                                                             \
               p) { return invoke(t.kernel, c, p); },                                                \
                                                   [](const model::Arith&, const Call& c,            \
                                                      const Placed&                                  \
                                                          p) { return invoke(model::kernel, c, p); } \
  }

}  // namespace

// The in-place rows carry no double reference, so max_f32 is the only one here that supplies it.
std::vector<KernelCase> ElementwiseCases() {
  return {
      NORVANE_IN_PLACE_ROW(add_in_place_f32, InvokeInPlaceVector),
      NORVANE_IN_PLACE_ROW(add_scalar_in_place_f32, InvokeInPlaceScalar),
      NORVANE_IN_PLACE_ROW(sub_in_place_f32, InvokeInPlaceVector),
      NORVANE_IN_PLACE_ROW(sub_scalar_in_place_f32, InvokeInPlaceScalar),
      KernelCase{"max_f32", NORVANE_SLOT(max_f32), SweepLengthsFor, ShortLengthsFor, MakeValues,
                 [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
                   return InvokeValues(t.max_f32, c, p);
                 },
                 [](const model::Arith& k, const Call& c, const Placed& p) {
                   // The max model takes an Arith that the table entry does not, so WithArith
                   // binds k and InvokeValues can call both with the same arguments.
                   return InvokeValues(WithArith(k, model::max_f32), c, p);
                 },
                 MaxReference},
      NORVANE_IN_PLACE_ROW(min_in_place_f32, InvokeInPlaceVector),
  };
}

}  // namespace norvane_test

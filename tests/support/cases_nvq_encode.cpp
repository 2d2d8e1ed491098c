// SPDX-License-Identifier: Apache-2.0
// Rows for NVQ encoding (values, length, params, codes) and the two losses
// (values, length, params, bits) -> float.
#include <string>

#include "cases_nvq_encode.h"
#include "model/nvq_encode.h"

namespace norvane_test {

namespace {

// The values stay in a local until PickParams has fitted the parameters to them, and only then
// move into the call.
Call MakeQuantize(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  QuantizeArgs args;
  args.length = n;
  std::vector<float> values = RandomFloats(rng, n, kind);
  // Random old contents make a code the kernel fails to write show up as a leftover byte.
  std::vector<uint8_t> old_codes = RandomBytes(rng, n);
  const std::string params = PickParams(rng, values, args.params);
  return CallOf({Array::Floats(std::move(values)), Array::Bytes(std::move(old_codes), true)}, args,
                params);
}

// Mostly the stored width, sometimes the ends of 1..31 and past them.
int PickBits(std::mt19937& rng) {
  // Repetition sets the weight: 8 comes up 3 times in 13, each other width once in 13.
  const int kBits[] = {8, 8, 8, 1, 2, 4, 12, 16, 24, 31, 0, 32, -1};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kBits) / sizeof(kBits[0]) - 1);
  return kBits[pick(rng)];
}

// Serves both loss rows. InvokeUniformLoss passes on only the range and bits, so there a growth
// rate or midpoint set by PickParams has no effect.
Call MakeLoss(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  LossArgs args;
  args.length = n;
  std::vector<float> values = RandomFloats(rng, n, kind);
  args.bits = PickBits(rng);
  const std::string params = PickParams(rng, values, args.params);
  return CallOf({Array::Floats(std::move(values))}, args, params);
}

// The one name `kernel` gives the row's label, its slot, the DispatchTable member and the model
// function, so all of them must be spelled alike. Both lambdas go through the same `invoke`, which
// keeps the argument order identical for the two.
#define NORVANE_ENCODE_ROW(kernel, make, invoke)                                \
  KernelCase {                                                                  \
#kernel, NORVANE_SLOT(kernel), SweepLengthsFor, ShortLengthsFor, make,        \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {     \
          return invoke(t.kernel, c, p);                                          \
        },                                                                        \
        [](const model::Arith& k, const Call& c, const Placed& p) {               \
          return invoke(WithArith(k, model::kernel), c, p);                       \
        } \
  }

}  // namespace

std::vector<KernelCase> NvqEncodeCases() {
  return {
      NORVANE_ENCODE_ROW(nvq_quantize_8bit, MakeQuantize, InvokeQuantize),
      NORVANE_ENCODE_ROW(nvq_loss, MakeLoss, InvokeLoss),
      NORVANE_ENCODE_ROW(nvq_uniform_loss, MakeLoss, InvokeUniformLoss),
  };
}

}  // namespace norvane_test

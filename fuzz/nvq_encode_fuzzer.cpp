// SPDX-License-Identifier: Apache-2.0
// NVQ encoding and the two quantization losses: any float bit patterns in
// the values, parameters fitted or raw, any bit width.
#include <climits>

#include "fuzz_support.h"
#include "nvq_params.h"
#include "support/cases_nvq_encode.h"

namespace norvane_fuzz {
namespace {

using norvane_test::LossArgs;
using norvane_test::QuantizeArgs;

constexpr size_t kMaxLength = 600;  // past 4 blocks of 4 vectors of every set, twice

// The codes' old bytes are random: every one must be overwritten.
Call DecodeQuantize(FuzzInput& in) {
  QuantizeArgs args;
  args.length = in.Length(kMaxLength);
  std::vector<float> values = in.Floats(args.length);
  const std::string note = DecodeNvqParams(in, values, args.params);
  return CallOf(
      {Array::Floats(std::move(values)), Array::Bytes(in.Bytes(args.length), /*written=*/true)},
      args, note);
}

// Bits mostly near 1..31, sometimes any int; the uniform loss reads
// min_value and max_value only.
Call DecodeLoss(FuzzInput& in) {
  LossArgs args;
  args.length = in.Length(kMaxLength);
  args.bits = in.Flag() ? in.Int(-1, 33) : in.Int(INT_MIN, INT_MAX);
  std::vector<float> values = in.Floats(args.length);
  const std::string note = DecodeNvqParams(in, values, args.params);
  return CallOf({Array::Floats(std::move(values))}, args, note);
}

const Family kFamily({{"nvq_quantize_8bit", DecodeQuantize},
                      {"nvq_loss", DecodeLoss},
                      {"nvq_uniform_loss", DecodeLoss}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}

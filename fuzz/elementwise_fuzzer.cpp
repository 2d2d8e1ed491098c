// SPDX-License-Identifier: Apache-2.0
// The in-place updates, the element-wise minimum and the maximum, with any
// float bit patterns in the vectors and the scalar operand.
#include "fuzz_support.h"
#include "support/cases_elementwise.h"

namespace norvane_fuzz {
namespace {

using norvane_test::InPlaceArgs;
using norvane_test::ValuesArgs;

constexpr size_t kMaxLength = 600;  // past 4 blocks of 4 vectors of every set, twice

// src holds exactly `length` elements, so that reading one past it faults.
Call DecodeInPlace(FuzzInput& in) {
  InPlaceArgs args;
  args.length = in.Length(kMaxLength);
  args.value = in.Float();
  std::vector<std::vector<float>> dst_src = in.FloatColumns({args.length, args.length});
  return CallOf({Array::Floats(std::move(dst_src[0]), /*written=*/true),
                 Array::Floats(std::move(dst_src[1]))},
                args);
}

Call DecodeValues(FuzzInput& in) {
  ValuesArgs args;
  args.length = in.Length(kMaxLength);
  return CallOf({Array::Floats(in.Floats(args.length))}, args);
}

const Family kFamily({{"add_in_place_f32", DecodeInPlace},
                      {"add_scalar_in_place_f32", DecodeInPlace},
                      {"sub_in_place_f32", DecodeInPlace},
                      {"sub_scalar_in_place_f32", DecodeInPlace},
                      {"min_in_place_f32", DecodeInPlace},
                      {"max_f32", DecodeValues}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Dot product, squared distance and cosine: (a, a_offset, b, b_offset,
// length) with any float bit patterns, lengths across every set's narrow
// path, unrolled loop and tail.
#include "fuzz_support.h"
#include "support/cases_float_similarity.h"

namespace norvane_fuzz {
namespace {

using norvane_test::FloatPairArgs;

constexpr size_t kMaxLength = 1100;  // past 4 blocks of 4 vectors of every set, a few times
constexpr size_t kMaxOffset = 17;

// What lies before each offset is filler: the kernel must not read it.
Call DecodePair(FuzzInput& in) {
  FloatPairArgs args;
  args.length = in.Length(kMaxLength);
  args.a_offset = in.Size(kMaxOffset);
  args.b_offset = in.Size(kMaxOffset);
  std::vector<std::vector<float>> ab = in.FloatColumns({args.length, args.length});
  std::vector<float> a = in.Filler(args.a_offset), b = in.Filler(args.b_offset);
  a.insert(a.end(), ab[0].begin(), ab[0].end());
  b.insert(b.end(), ab[1].begin(), ab[1].end());
  return CallOf({Array::Floats(std::move(a)), Array::Floats(std::move(b))}, args);
}

const Family kFamily({{"cosine_f32", DecodePair},
                      {"dot_product_f32", DecodePair},
                      {"euclidean_f32", DecodePair}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}

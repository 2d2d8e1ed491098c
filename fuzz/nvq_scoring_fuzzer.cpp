// SPDX-License-Identifier: Apache-2.0
// The NVQ query shuffle and scoring against codes: any float bit patterns
// in the query and centroid, any code bytes, parameters fitted or raw. The
// kernels read positions, not a layout, so whether the query was shuffled
// does not matter to the bits.
#include "fuzz_support.h"
#include "nvq_params.h"
#include "support/cases_nvq_scoring.h"

namespace norvane_fuzz {
namespace {

using norvane_test::ScoringArgs;
using norvane_test::ShuffleArgs;

constexpr size_t kMaxLength = 1100;  // many blocks of 4N, with every tail

Call DecodeShuffle(FuzzInput& in) {
  ShuffleArgs args;
  args.length = in.Length(kMaxLength);
  return CallOf({Array::Floats(in.Floats(args.length), /*written=*/true)}, args);
}

// No double reference here (reference_lanes 0): the model is the oracle.
Call DecodeScoring(FuzzInput& in, bool with_centroid) {
  ScoringArgs args;
  args.length = in.Length(kMaxLength);
  args.centroid = with_centroid;
  const size_t n = args.length;
  std::vector<std::vector<float>> floats =
      with_centroid ? in.FloatColumns({n, n}) : in.FloatColumns({n});
  const std::string note = DecodeNvqParams(in, floats[0], args.params);
  std::vector<Array> arrays = {Array::Floats(std::move(floats[0])), Array::Bytes(in.Bytes(n))};
  if (with_centroid) arrays.push_back(Array::Floats(std::move(floats[1])));
  return CallOf(std::move(arrays), args, note);
}

Call DecodePair(FuzzInput& in) { return DecodeScoring(in, false); }
Call DecodeCosine(FuzzInput& in) { return DecodeScoring(in, true); }

const Family kFamily({{"nvq_shuffle_query_in_place_8bit", DecodeShuffle},
                      {"nvq_square_l2_distance_8bit", DecodePair},
                      {"nvq_dot_product_8bit", DecodePair},
                      {"nvq_cosine_8bit_packed", DecodeCosine}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}

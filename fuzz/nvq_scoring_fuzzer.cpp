// The NVQ query shuffle and scoring against codes: any float bit patterns
// in the query and centroid, any code bytes, parameters fitted or raw. The
// kernels read positions, not a layout, so whether the query was shuffled
// does not matter to the bits.
#include "fuzz_support.h"
#include "nvq_params.h"

namespace norvane_fuzz {
namespace {

constexpr size_t kMaxLength = 1100;  // many blocks of 4N, with every tail

// nvq_shuffle_query_in_place_8bit: arrays query (written); sizes: length.
Call DecodeShuffle(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  c.arrays = {Array::Floats(in.Floats(n), /*written=*/true)};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n);
  return c;
}

// Scoring: arrays query, codes and for the cosine a centroid; sizes:
// length; params: the four NVQ parameters. (ints[1], the lane count the
// double reference pairs by, is not used here.)
Call DecodeScoring(FuzzInput& in, bool with_centroid) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  std::vector<std::vector<float>> floats =
      with_centroid ? in.FloatColumns({n, n}) : in.FloatColumns({n});
  const std::string params = DecodeNvqParams(in, floats[0], c.params);
  c.arrays = {Array::Floats(std::move(floats[0])), Array::Bytes(in.Bytes(n))};
  if (with_centroid) c.arrays.push_back(Array::Floats(std::move(floats[1])));
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n) + ", " + params;
  return c;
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

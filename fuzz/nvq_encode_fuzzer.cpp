// NVQ encoding and the two quantization losses: any float bit patterns in
// the values, parameters fitted or raw, any bit width.
#include <climits>

#include "fuzz_support.h"
#include "nvq_params.h"

namespace norvane_fuzz {
namespace {

constexpr size_t kMaxLength = 600;  // past 4 blocks of 4 vectors of every set, twice

// nvq_quantize_8bit: arrays values, codes (written, old bytes random);
// sizes: length; params: the four NVQ parameters.
Call DecodeQuantize(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  std::vector<float> values = in.Floats(n);
  const std::string params = DecodeNvqParams(in, values, c.params);
  c.arrays = {Array::Floats(std::move(values)), Array::Bytes(in.Bytes(n), /*written=*/true)};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n) + ", " + params;
  return c;
}

// The losses: arrays values; sizes: length; ints[0]: bits (mostly near
// 1..31, sometimes any int); params as above (the uniform loss reads
// min_value and max_value).
Call DecodeLoss(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  c.ints[0] = in.Flag() ? in.Int(-1, 33) : in.Int(INT_MIN, INT_MAX);
  std::vector<float> values = in.Floats(n);
  const std::string params = DecodeNvqParams(in, values, c.params);
  c.arrays = {Array::Floats(std::move(values))};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n) + ", " + params + ", bits " + std::to_string(c.ints[0]);
  return c;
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

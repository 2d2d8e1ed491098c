// The in-place updates, the element-wise minimum and the maximum, with any
// float bit patterns in the vectors and the scalar operand.
#include "fuzz_support.h"

namespace norvane_fuzz {
namespace {

constexpr size_t kMaxLength = 600;  // past 4 blocks of 4 vectors of every set, twice

// In-place rows: arrays dst (written), src; sizes: length; params: the
// scalar operand. src holds exactly `length` elements, so that reading one
// past it faults.
Call DecodeInPlace(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  c.params[0] = in.Float();
  std::vector<std::vector<float>> dst_src = in.FloatColumns({n, n});
  c.arrays = {Array::Floats(std::move(dst_src[0]), /*written=*/true),
              Array::Floats(std::move(dst_src[1]))};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n);
  return c;
}

// max_f32: arrays values; sizes: length.
Call DecodeValues(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength);
  c.arrays = {Array::Floats(in.Floats(n))};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n);
  return c;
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

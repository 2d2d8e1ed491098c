// Dot product, squared distance and cosine: (a, a_offset, b, b_offset,
// length) with any float bit patterns, lengths across every set's narrow
// path, unrolled loop and tail.
#include "fuzz_support.h"

namespace norvane_fuzz {
namespace {

constexpr size_t kMaxLength = 1100;  // past 4 blocks of 4 vectors of every set, a few times
constexpr size_t kMaxOffset = 17;

// The row's layout: arrays a, b; sizes: length, a_offset, b_offset.
Call DecodePair(FuzzInput& in) {
  Call c;
  const size_t n = in.Length(kMaxLength), a_off = in.Size(kMaxOffset), b_off = in.Size(kMaxOffset);
  std::vector<std::vector<float>> ab = in.FloatColumns({n, n});
  std::vector<float> a = in.Filler(a_off), b = in.Filler(b_off);
  a.insert(a.end(), ab[0].begin(), ab[0].end());
  b.insert(b.end(), ab[1].begin(), ab[1].end());
  c.arrays = {Array::Floats(std::move(a)), Array::Floats(std::move(b))};
  c.sizes[0] = n;
  c.sizes[1] = a_off;
  c.sizes[2] = b_off;
  c.label = "length " + std::to_string(n) + ", offsets " + std::to_string(a_off) + " and " +
            std::to_string(b_off);
  return c;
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

// SPDX-License-Identifier: Apache-2.0
// NVQ from end to end: encode a short vector and show its codes and loss,
// then encode a 768-element vector, shuffle a query once and score it, each
// score beside a double-precision sum over the decoded values.
#include <string.h>

#include <vector>

#include "demo_support.h"
#include "norvane_simd.h"

namespace norvane_demo {

namespace {

// Encoding, decoding and scoring must all get the same four values, since a code means nothing
// without them.
struct NvqParams {
  float growth_rate, midpoint, min_value, max_value;
};

// The value the library decodes code c to: the dot product of a one-element
// query 1.0 with that code (one element is read in natural order).
float decoded_value(unsigned char code, const NvqParams& p) {
  const float one = 1.0f;
  return nvq_dot_product_8bit(&one, &code, 1, p.growth_rate, p.midpoint, p.min_value, p.max_value);
}

// Decodes one code per library call, so the result stays in natural order and can be compared with
// the unshuffled vector index by index.
std::vector<double> decode_all(const std::vector<unsigned char>& codes, const NvqParams& p) {
  std::vector<double> x;
  for (unsigned char c : codes) x.push_back(decoded_value(c, p));
  return x;
}

// The first and last values sit exactly on the ends of the range, so the printout shows how both
// extremes and the points between them survive the round trip.
void demo_encode_short() {
  const NvqParams p = {4.0f, 0.0f, -1.0f, 1.0f};
  const std::vector<float> values = {-1.0f, -0.5f, 0.0f, 0.25f, 0.5f, 1.0f};
  std::vector<unsigned char> codes(values.size());
  nvq_quantize_8bit(values.data(), values.size(), p.growth_rate, p.midpoint, p.min_value,
                    p.max_value, codes.data());
  printf("  nvq_quantize_8bit       growth 4, midpoint 0, range [-1, 1]\n");
  printf("    values  ");
  for (float v : values) printf(" %7.3f", v);
  printf("\n    codes   ");
  for (unsigned char c : codes) printf(" %7d", c);
  printf("\n    decoded ");
  for (unsigned char c : codes) printf(" %7.3f", decoded_value(c, p));
  printf("\n");
  double loss = 0.0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Both operands are floats, so the difference is taken in float; only the square and the sum
    // are double.
    const double d = values[i] - decoded_value(codes[i], p);
    loss += d * d;
  }
  report("nvq_loss", "the 6 values, 8 bits",
         nvq_loss(values.data(), values.size(), p.growth_rate, p.midpoint, p.min_value, p.max_value,
                  8),
         loss);
  // There is no reference value for this loss, so it is printed directly, with the column widths
  // that report uses.
  printf("  %-23s %-19s %-14.9g (uniform 8-bit grid on the same range)\n", "nvq_uniform_loss",
         "the 6 values",
         nvq_uniform_loss(values.data(), values.size(), p.min_value, p.max_value, 8));
}

// Takes the low 32 bits and reads them as a float. memcpy copies the bit pattern without breaking
// the aliasing rules. For 0x3F80000040000000 the low half is 2.0 and the high half 1.0.
float low_half(int64_t packed) {
  const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(packed));
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

// The shift is done unsigned, so a set top bit, the sign of the upper float, is not smeared into
// the result.
float high_half(int64_t packed) {
  return low_half(static_cast<int64_t>(static_cast<uint64_t>(packed) >> 32));
}

void demo_score_768() {
  const std::vector<float> x = lcg_vector(768, 3);
  const std::vector<float> query = lcg_vector(768, 4);
  // Starting from x[0] needs a non-empty vector, which the fixed length of 768 gives.
  float lo = x[0], hi = x[0];
  for (float v : x) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  // The midpoint is the centre of the range divided by its width: a range of -1 to 1 gives 0, and
  // -0.5 to 1 gives 0.25 / 1.5, about 0.167.
  const NvqParams p = {6.0f, (lo + hi) / 2 / (hi - lo), lo, hi};
  std::vector<unsigned char> codes(x.size());
  nvq_quantize_8bit(x.data(), x.size(), p.growth_rate, p.midpoint, p.min_value, p.max_value,
                    codes.data());
  const std::vector<double> decoded = decode_all(codes, p);

  // Shuffled once, for the kernel set this process runs; never stored.
  std::vector<float> shuffled = query;
  // Only the copy is reordered. The reference sums below still pair query[i] with decoded[i],
  // which needs the natural order.
  nvq_shuffle_query_in_place_8bit(shuffled.data(), shuffled.size());
  std::vector<float> zero_centroid(x.size(), 0.0f);

  // One pass gathers all three references. decoded holds doubles, so each product and difference
  // is computed in double.
  double dist = 0.0, dot = 0.0, norm = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    dist += (query[i] - decoded[i]) * (query[i] - decoded[i]);
    dot += query[i] * decoded[i];
    norm += decoded[i] * decoded[i];
  }
  printf("\n  x: 768 floats (LCG seed 3) encoded with its own range; query: seed 4, shuffled\n");
  report("nvq_square_l2_distance_8bit", "query, codes (768)",
         nvq_square_l2_distance_8bit(shuffled.data(), codes.data(), x.size(), p.growth_rate,
                                     p.midpoint, p.min_value, p.max_value),
         dist);
  report("nvq_dot_product_8bit", "query, codes (768)",
         nvq_dot_product_8bit(shuffled.data(), codes.data(), x.size(), p.growth_rate, p.midpoint,
                              p.min_value, p.max_value),
         dot);
  // One call returns two floats in a 64-bit integer, the dot product low and the squared norm
  // high. With a centroid of zeros, the plain dot and norm sums serve as references.
  const int64_t packed =
      nvq_cosine_8bit_packed(shuffled.data(), codes.data(), x.size(), p.growth_rate, p.midpoint,
                             p.min_value, p.max_value, zero_centroid.data());
  report("nvq_cosine_8bit_packed", "dot (low half)", low_half(packed), dot);
  report("nvq_cosine_8bit_packed", "norm (high half)", high_half(packed), norm);
}

}  // namespace

// The two steps share no state: each builds its own parameters and codes.
void run_nvq_demo() {
  printf("NVQ: encode, shuffle, score\n");
  demo_encode_short();
  demo_score_768();
}

}  // namespace norvane_demo

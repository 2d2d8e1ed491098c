// SPDX-License-Identifier: Apache-2.0
// Rows for the NVQ query shuffle (query, length) and scoring a query against
// codes (query, codes, length, params[, centroid]) -> float or packed floats.
#include <algorithm>
#include <cmath>
#include <string>

#include "cases_nvq_scoring.h"
#include "model/nvq_encode.h"
#include "model/nvq_scoring.h"

namespace norvane_test {

namespace {

// Every length of the usual sweep, and 4N k + t for a k past it, so that
// many blocks meet every group-and-tail shape.
std::vector<size_t> BlockLengthsFor(const KernelSet& set) {
  std::vector<size_t> lengths = SweepLengthsFor(set);
  const size_t N = set.arith.lanes, block = 4 * N;
  for (size_t t : {size_t{0}, size_t{1}, N - 1, N, N + 1, 2 * N + 1, 3 * N + 2, block - 1}) {
    lengths.push_back(7 * block + t);
  }
  return lengths;
}

// ---- Shuffle and scoring ------------------------------------------------

Call MakeShuffle(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  ShuffleArgs args;
  args.length = n;
  return CallOf({Array::Floats(RandomFloats(rng, n, kind), true)}, args);
}

// The codes are random, the query's own encoding (so that a wrong pairing shows in the
// reference), all 0 or all 255; the query (and centroid) shuffled for the
// set or left in natural order.
Call MakeScoring(std::mt19937& rng, size_t n, DataKind kind, const KernelSet& set,
                 bool with_centroid) {
  std::uniform_int_distribution<int> coin(0, 1), code_kind(0, 3);
  ScoringArgs args;
  args.length = n;
  args.centroid = with_centroid;
  args.reference_lanes = static_cast<int>(set.arith.lanes);
  const NvqParams& p = args.params;
  std::vector<float> query = RandomFloats(rng, n, kind);
  const std::string params = PickParams(rng, query, args.params);
  std::vector<uint8_t> codes(n);
  const char* codes_name = "";
  switch (code_kind(rng)) {
    case 0:
      codes = RandomBytes(rng, n);
      codes_name = "random codes";
      break;
    case 1:
      model::nvq_quantize_8bit(set.arith, query.data(), n, p.growth_rate, p.midpoint, p.min_value,
                               p.max_value, codes.data());
      codes_name = "the query's codes";
      break;
    case 2:
      std::fill(codes.begin(), codes.end(), 0);
      codes_name = "codes all 0";
      break;
    case 3:
      std::fill(codes.begin(), codes.end(), 255);
      codes_name = "codes all 255";
      break;
  }
  std::vector<float> centroid;
  const bool zero_centroid = coin(rng);
  if (with_centroid) {
    centroid = zero_centroid ? std::vector<float>(n, 0.0f) : RandomFloats(rng, n, kind);
  }
  const bool shuffled = coin(rng);
  if (shuffled) {
    model::nvq_shuffle_query_in_place_8bit(set.arith, query.data(), n);
    if (with_centroid) model::nvq_shuffle_query_in_place_8bit(set.arith, centroid.data(), n);
  }
  std::vector<Array> arrays = {Array::Floats(std::move(query)), Array::Bytes(std::move(codes))};
  if (with_centroid) arrays.push_back(Array::Floats(std::move(centroid)));
  std::string note =
      params + ", " + codes_name + (shuffled ? ", shuffled query" : ", query in natural order");
  if (with_centroid) note += zero_centroid ? ", zero centroid" : ", random centroid";
  return CallOf(std::move(arrays), args, note);
}

Call MakeScoringPair(std::mt19937& rng, size_t n, DataKind kind, const KernelSet& set) {
  return MakeScoring(rng, n, kind, set, false);
}

Call MakeScoringCosine(std::mt19937& rng, size_t n, DataKind kind, const KernelSet& set) {
  return MakeScoring(rng, n, kind, set, true);
}

// ---- Double-precision reference for the scoring kernels -----------------
// The transfer functions in exact arithmetic (the chords themselves, not
// their float rounding), each query position paired with the element the
// block layout assigns it, plain sums. Independent of lanes and fusing.

double ChordExp2(double t) {
  const double k = t >= 0 ? std::floor(t) + 1 : std::ceil(t);
  return std::ldexp(1 + (t - k) / 2, static_cast<int>(k));
}

double ChordLog2(double z) {
  int e;
  const double m = std::frexp(std::fabs(z), &e);  // z = m 2^e, m in [0.5, 1)
  return (e - 1) + (2 * m - 1);
}

struct ReferenceDecoder {
  double scaled_growth, bias, scaled_mid, inverse_growth, logistic_min, step;
  bool usable;

  explicit ReferenceDecoder(const NvqParams& p) {
    const double range = double{p.max_value} - p.min_value;
    scaled_growth = p.growth_rate / range;
    scaled_mid = range * p.midpoint;
    bias = -scaled_growth * scaled_mid;
    inverse_growth = range / p.growth_rate;
    const double t_min = p.min_value * scaled_growth + bias;
    const double t_max = p.max_value * scaled_growth + bias;
    // Past |t| = 20 the float logistic rounds to 1 or loses its low bits,
    // and past the chord's domain it wraps: no longer the same function.
    usable = range > 0 && p.growth_rate != 0 && std::fabs(t_min) <= 20 && std::fabs(t_max) <= 20;
    logistic_min = Logistic(t_min);
    step = (Logistic(t_max) - logistic_min) / 255;
  }
  static double Logistic(double t) {
    const double e = ChordExp2(t);
    return e / (1 + e);
  }
  double P(uint8_t code) const { return code * step + logistic_min; }
  double Decode(uint8_t code) const {
    const double p = P(code);
    return ChordLog2(p / (1 - p)) * inverse_growth + scaled_mid;
  }
  // How far the float decode may stray: float rounding of p, amplified by
  // the logit's slope 1 / (p (1 - p)), scaled by the inverse growth rate.
  double DecodeError(uint8_t code) const {
    const double p = P(code);
    return 0x1p-21 * (std::fabs(inverse_growth) / (p * (1 - p)) + std::fabs(Decode(code)) +
                      std::fabs(scaled_mid));
  }
};

// The element of the codes that query position `pos` meets.
size_t PairedElement(size_t pos, size_t n, size_t lanes) {
  const size_t block = 4 * lanes;
  const size_t start = pos / block * block;
  if (start + block > n) return pos;
  const size_t j = (pos - start) / lanes, r = (pos - start) % lanes;
  return start + 4 * r + j;
}

enum class Term { kDistance, kDot };

Reference ScoringReference(const Call& c, Term term) {
  const ScoringArgs& args = Get<ScoringArgs>(c);
  const ReferenceDecoder dec(args.params);
  if (!dec.usable || args.reference_lanes <= 0) return {NAN, 0};
  const std::vector<float>& query = c.arrays[0].floats;
  const std::vector<uint8_t>& codes = c.arrays[1].bytes;
  const bool centroid = args.centroid;
  const size_t n = args.length, lanes = static_cast<size_t>(args.reference_lanes);
  double value = 0, magnitude = 0, decode_error = 0;
  for (size_t pos = 0; pos < n; ++pos) {
    const uint8_t code = codes[PairedElement(pos, n, lanes)];
    const double q = query[pos];
    const double y = dec.Decode(code) + (centroid ? c.arrays[2].floats[pos] : 0.0);
    const double t = term == Term::kDistance ? (q - y) * (q - y) : y * q;
    value += t;
    magnitude += std::fabs(t);
    decode_error += 2 * (std::fabs(q) + std::fabs(y)) * dec.DecodeError(code);
  }
  return {value, decode_error + static_cast<double>(n + 2) * 0x1p-23 * magnitude};
}

Reference DistanceReference(const Call& c) { return ScoringReference(c, Term::kDistance); }
Reference DotReference(const Call& c) { return ScoringReference(c, Term::kDot); }

#define NORVANE_SCORING_ROW(kernel, make, invoke, reference)                     \
  KernelCase {                                                                   \
#kernel, NORVANE_SLOT(kernel), BlockLengthsFor, ShortLengthsFor, make,         \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {      \
          return invoke(t.kernel, c, p);                                           \
        },                                                                         \
        [](const model::Arith& k, const Call& c, const Placed& p) {                \
          return invoke(WithArith(k, model::kernel), c, p);                        \
        },                                                                         \
        reference \
  }

}  // namespace

std::vector<KernelCase> NvqScoringCases() {
  return {
      NORVANE_SCORING_ROW(nvq_square_l2_distance_8bit, MakeScoringPair, InvokeScoring,
                          DistanceReference),
      NORVANE_SCORING_ROW(nvq_dot_product_8bit, MakeScoringPair, InvokeScoring, DotReference),
      // The reference checks the lower half, the dot product with the centroid.
      NORVANE_SCORING_ROW(nvq_cosine_8bit_packed, MakeScoringCosine, InvokePackedCosine,
                          DotReference),
      NORVANE_SCORING_ROW(nvq_shuffle_query_in_place_8bit, MakeShuffle, InvokeShuffle, nullptr),
  };
}

}  // namespace norvane_test

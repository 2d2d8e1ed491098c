// Rows for the NVQ kernels: encoding (values, length, params, codes), the
// two losses (values, length, params, bits) -> float, the query shuffle
// (query, length), and scoring a query against codes (query, codes, length,
// params[, centroid]) -> float or packed floats.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kernel_cases.h"
#include "model/nvq.h"

namespace norvane_test {

namespace {

// params[0..3]: growth_rate, midpoint, min_value, max_value.
enum Param { kGrowth, kMidpoint, kMin, kMax };

// The finite range of the data, [-1, 1] when it has none, widened where it
// is a single point.
void FiniteRange(const std::vector<float>& data, float& lo, float& hi) {
  lo = INFINITY;
  hi = -INFINITY;
  for (float x : data) {
    if (!std::isfinite(x)) continue;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (lo > hi) lo = -1.0f, hi = 1.0f;
  if (lo == hi) hi = lo + 1.0f;
}

// A parameter set for the data: mostly fitted to it (its range, the centre
// at its mean, a growth rate of either sign), else one of the worked
// examples or a degenerate set. Writes params[0..3] and names the set.
std::string PickParams(std::mt19937& rng, const std::vector<float>& data, float* params) {
  float lo, hi;
  FiniteRange(data, lo, hi);
  double sum = 0;
  size_t count = 0;
  for (float x : data) {
    if (std::isfinite(x)) sum += x, ++count;
  }
  const float mean = count ? static_cast<float>(sum / count) : 0.5f * (lo + hi);
  std::uniform_real_distribution<float> growth(1.0f, 12.0f);
  std::uniform_int_distribution<int> coin(0, 1), which(0, 3), pick(0, 15);
  const float sign = coin(rng) ? 1.0f : -1.0f;
  params[kGrowth] = sign * growth(rng);
  params[kMidpoint] = mean / (hi - lo);
  params[kMin] = lo;
  params[kMax] = hi;
  auto set = [&](float g, float mid, float mn, float mx) {
    params[kGrowth] = g, params[kMidpoint] = mid, params[kMin] = mn, params[kMax] = mx;
  };
  switch (pick(rng)) {
    case 0: set(4.0f, 0.0f, -1.0f, 1.0f); return "example growth 4 on [-1, 1]";
    case 1: set(-4.0f, 0.0f, -1.0f, 1.0f); return "example growth -4 on [-1, 1]";
    case 2: set(10.0f, 0.3f, -0.2f, 0.6f); return "example growth 10, midpoint 0.3";
    case 3: set(hi - lo, 0.0f, lo, hi); return "t(x) = x";
    case 4: params[kMax] = params[kMin] = mean; return "zero range";
    case 5: params[kGrowth] = 0.0f; return "zero growth rate";
    case 6:
      params[kMin] = lo + 0.25f * (hi - lo);
      params[kMax] = hi - 0.25f * (hi - lo);
      return "values outside the range";
    case 7: params[kGrowth] = sign * 200.0f; return "logistic arguments past the domain";
    case 8: params[which(rng)] = NAN; return "a NaN parameter";
    case 9: params[which(rng)] = sign * INFINITY; return "an infinite parameter";
    default: return "fitted";
  }
}

std::string Describe(const std::string& name, const float* p) {
  char text[160];
  snprintf(text, sizeof(text), "%s (%.9g, %.9g, %.9g, %.9g)", name.c_str(), p[0], p[1], p[2],
           p[3]);
  return text;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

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

// ---- Encoding and loss --------------------------------------------------

// arrays: values, then codes (written; its old bytes must go).
Call MakeQuantize(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, n, kind)), Array::Bytes(RandomBytes(rng, n), true)};
  c.sizes[0] = n;
  const std::string params = PickParams(rng, c.arrays[0].floats, c.params);
  c.label = "length " + std::to_string(n) + ", " + Describe(params, c.params);
  return c;
}

// Mostly the stored width, sometimes the ends of 1..31 and past them.
int PickBits(std::mt19937& rng) {
  const int kBits[] = {8, 8, 8, 1, 2, 4, 12, 16, 24, 31, 0, 32, -1};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kBits) / sizeof(kBits[0]) - 1);
  return kBits[pick(rng)];
}

// arrays: values; ints[0]: bits. The uniform loss reads only params[kMin]
// and params[kMax].
Call MakeLoss(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, n, kind))};
  c.sizes[0] = n;
  c.ints[0] = PickBits(rng);
  const std::string params = PickParams(rng, c.arrays[0].floats, c.params);
  c.label = "length " + std::to_string(n) + ", " + Describe(params, c.params) + ", bits " +
            std::to_string(c.ints[0]);
  return c;
}

// ---- Shuffle and scoring ------------------------------------------------

// arrays: query (written).
Call MakeShuffle(std::mt19937& rng, size_t n, DataKind kind, const KernelSet&) {
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, n, kind), true)};
  c.sizes[0] = n;
  c.label = "length " + std::to_string(n);
  return c;
}

// arrays: query, codes, and for the cosine a centroid; ints[1]: the lane
// count whose block pairing the double reference follows. The codes are
// random, the query's own encoding (so that a wrong pairing shows in the
// reference), all 0 or all 255; the query (and centroid) shuffled for the
// set or left in natural order.
Call MakeScoring(std::mt19937& rng, size_t n, DataKind kind, const KernelSet& set,
                 bool with_centroid) {
  std::uniform_int_distribution<int> coin(0, 1), code_kind(0, 3);
  Call c;
  std::vector<float> query = RandomFloats(rng, n, kind);
  const std::string params = PickParams(rng, query, c.params);
  std::vector<uint8_t> codes(n);
  const char* codes_name = "";
  switch (code_kind(rng)) {
    case 0:
      codes = RandomBytes(rng, n);
      codes_name = "random codes";
      break;
    case 1:
      model::nvq_quantize_8bit(set.arith, query.data(), n, c.params[0], c.params[1],
                               c.params[2], c.params[3], codes.data());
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
  c.arrays = {Array::Floats(std::move(query)), Array::Bytes(std::move(codes))};
  if (with_centroid) c.arrays.push_back(Array::Floats(std::move(centroid)));
  c.sizes[0] = n;
  c.ints[1] = static_cast<int>(set.arith.lanes);
  c.label = "length " + std::to_string(n) + ", " + Describe(params, c.params) + ", " +
            codes_name + (shuffled ? ", shuffled query" : ", query in natural order");
  if (with_centroid) c.label += zero_centroid ? ", zero centroid" : ", random centroid";
  return c;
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

  explicit ReferenceDecoder(const float* p) {
    const double range = double{p[kMax]} - p[kMin];
    scaled_growth = p[kGrowth] / range;
    scaled_mid = range * p[kMidpoint];
    bias = -scaled_growth * scaled_mid;
    inverse_growth = range / p[kGrowth];
    const double t_min = p[kMin] * scaled_growth + bias, t_max = p[kMax] * scaled_growth + bias;
    // Past |t| = 20 the float logistic rounds to 1 or loses its low bits,
    // and past the chord's domain it wraps: no longer the same function.
    usable = range > 0 && p[kGrowth] != 0 && std::fabs(t_min) <= 20 && std::fabs(t_max) <= 20;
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
  const ReferenceDecoder dec(c.params);
  if (!dec.usable) return {NAN, 0};
  const std::vector<float>& query = c.arrays[0].floats;
  const std::vector<uint8_t>& codes = c.arrays[1].bytes;
  const bool centroid = c.arrays.size() > 2;
  const size_t n = c.sizes[0], lanes = static_cast<size_t>(c.ints[1]);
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

}  // namespace

std::vector<KernelCase> NvqCases() {
  using T = norvane::DispatchTable;
  return {
      {"nvq_quantize_8bit", NORVANE_SLOT(nvq_quantize_8bit), SweepLengthsFor, ShortLengthsFor,
       MakeQuantize,
       [](const T& t, const Call& c, const Placed& p) {
         t.nvq_quantize_8bit(At<float>(p, 0), c.sizes[0], c.params[0], c.params[1], c.params[2],
                             c.params[3], At<uint8_t>(p, 1));
         return Result::None();
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         model::nvq_quantize_8bit(k, At<float>(p, 0), c.sizes[0], c.params[0], c.params[1],
                                  c.params[2], c.params[3], At<uint8_t>(p, 1));
         return Result::None();
       }},
      {"nvq_loss", NORVANE_SLOT(nvq_loss), SweepLengthsFor, ShortLengthsFor, MakeLoss,
       [](const T& t, const Call& c, const Placed& p) {
         return Result::Float(t.nvq_loss(At<float>(p, 0), c.sizes[0], c.params[0], c.params[1],
                                         c.params[2], c.params[3], c.ints[0]));
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         return Result::Float(model::nvq_loss(k, At<float>(p, 0), c.sizes[0], c.params[0],
                                              c.params[1], c.params[2], c.params[3], c.ints[0]));
       }},
      {"nvq_uniform_loss", NORVANE_SLOT(nvq_uniform_loss), SweepLengthsFor, ShortLengthsFor,
       MakeLoss,
       [](const T& t, const Call& c, const Placed& p) {
         return Result::Float(t.nvq_uniform_loss(At<float>(p, 0), c.sizes[0], c.params[kMin],
                                                 c.params[kMax], c.ints[0]));
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         return Result::Float(model::nvq_uniform_loss(k, At<float>(p, 0), c.sizes[0],
                                                      c.params[kMin], c.params[kMax], c.ints[0]));
       }},
      {"nvq_square_l2_distance_8bit", NORVANE_SLOT(nvq_square_l2_distance_8bit),
       BlockLengthsFor, ShortLengthsFor, MakeScoringPair,
       [](const T& t, const Call& c, const Placed& p) {
         return Result::Float(t.nvq_square_l2_distance_8bit(At<float>(p, 0), At<uint8_t>(p, 1),
                                                            c.sizes[0], c.params[0], c.params[1],
                                                            c.params[2], c.params[3]));
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         return Result::Float(model::nvq_square_l2_distance_8bit(
             k, At<float>(p, 0), At<uint8_t>(p, 1), c.sizes[0], c.params[0], c.params[1],
             c.params[2], c.params[3]));
       },
       DistanceReference},
      {"nvq_dot_product_8bit", NORVANE_SLOT(nvq_dot_product_8bit), BlockLengthsFor,
       ShortLengthsFor, MakeScoringPair,
       [](const T& t, const Call& c, const Placed& p) {
         return Result::Float(t.nvq_dot_product_8bit(At<float>(p, 0), At<uint8_t>(p, 1),
                                                     c.sizes[0], c.params[0], c.params[1],
                                                     c.params[2], c.params[3]));
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         return Result::Float(model::nvq_dot_product_8bit(k, At<float>(p, 0), At<uint8_t>(p, 1),
                                                          c.sizes[0], c.params[0], c.params[1],
                                                          c.params[2], c.params[3]));
       },
       DotReference},
      // The reference checks the lower half, the dot product with the centroid.
      {"nvq_cosine_8bit_packed", NORVANE_SLOT(nvq_cosine_8bit_packed), BlockLengthsFor,
       ShortLengthsFor, MakeScoringCosine,
       [](const T& t, const Call& c, const Placed& p) {
         return Result::Packed(static_cast<uint64_t>(t.nvq_cosine_8bit_packed(
             At<float>(p, 0), At<uint8_t>(p, 1), c.sizes[0], c.params[0], c.params[1],
             c.params[2], c.params[3], At<float>(p, 2))));
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         return Result::Packed(model::nvq_cosine_8bit_packed(
             k, At<float>(p, 0), At<uint8_t>(p, 1), c.sizes[0], c.params[0], c.params[1],
             c.params[2], c.params[3], At<float>(p, 2)));
       },
       DotReference},
      {"nvq_shuffle_query_in_place_8bit", NORVANE_SLOT(nvq_shuffle_query_in_place_8bit),
       BlockLengthsFor, ShortLengthsFor, MakeShuffle,
       [](const T& t, const Call& c, const Placed& p) {
         t.nvq_shuffle_query_in_place_8bit(At<float>(p, 0), c.sizes[0]);
         return Result::None();
       },
       [](const model::Arith& k, const Call& c, const Placed& p) {
         model::nvq_shuffle_query_in_place_8bit(k, At<float>(p, 0), c.sizes[0]);
         return Result::None();
       }},
  };
}

}  // namespace norvane_test

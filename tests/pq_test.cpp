// SPDX-License-Identifier: Apache-2.0
// Product quantization on every kernel set: the summation orders that tell
// one kernel set from another, the pair-table layout, the degenerate
// cosines, and a host that builds codebooks, encodes vectors and scores
// them with the library. The bit-for-bit sweeps are rows of the case table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_sets.h"
#include "support/model/pq_sums.h"
#include "support/model/pq_tables.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

const float kTwo24 = 16777216.0f;

class PqTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const norvane::DispatchTable& T() const { return *GetParam().table; }
  size_t Lanes() const { return GetParam().arith.lanes; }
};

// ---- Partial-sum rows -----------------------------------------------------------

// Four terms (2^24, 1, 1, -2^24): (p0 + p1) + (p2 + p3) = 1, while
// (p0 + p3) + (p1 + p2) = 2. With a query of ones the terms are the centroid.
const float kOrderProbe4[] = {kTwo24, 1, 1, -kTwo24};

TEST_P(PqTest, SizeFourGroupsPairNeighboursAndLeftoversPairTheEnds) {
  // Five centroids: grouped ones (all on SSE42, four on AVX2 and AVX3) sum
  // as (p0 + p1) + (p2 + p3); the leftover takes dot_product_f32's order.
  std::vector<float> codebook;
  for (int i = 0; i < 5; ++i) codebook.insert(codebook.end(), kOrderProbe4, kOrderProbe4 + 4);
  const std::vector<float> query(4, 1.0f);
  std::vector<float> row(5, -1.0f);
  T().calculate_partial_sums_dot_f32(codebook.data(), 0, 4, 5, query.data(), 0, row.data());
  const float leftover = Lanes() == 4 ? 1.0f : 2.0f;
  const std::vector<float> expected = {1, 1, 1, 1, leftover};
  EXPECT_EQ(expected, row);
}

TEST_P(PqTest, SizeEightPairingDependsOnTheSet) {
  // u_t = p_t + p_(t+4) = (2^24, 1, 1, -2^24). Grouped (AVX2, and AVX3's
  // first two of three): (u0 + u2) + (u1 + u3) = 1; the general path
  // (SSE42, AVX3's leftover): (u0 + u3) + (u1 + u2) = 2.
  std::vector<float> codebook;
  for (int i = 0; i < 3; ++i) {
    codebook.insert(codebook.end(), kOrderProbe4, kOrderProbe4 + 4);
    codebook.insert(codebook.end(), 4, 0.0f);
  }
  const std::vector<float> query(8, 1.0f);
  std::vector<float> row(3, -1.0f);
  T().calculate_partial_sums_dot_f32(codebook.data(), 0, 8, 3, query.data(), 0, row.data());
  std::vector<float> expected;
  switch (Lanes()) {
    case 4: expected = {2, 2, 2}; break;
    case 8: expected = {1, 1, 1}; break;
    default: expected = {1, 1, 2}; break;
  }
  EXPECT_EQ(expected, row);
}

TEST_P(PqTest, EmptyCentroidsGiveZeroRowsWithoutReading) {
  // Size 0 reads nothing (null codebook and query) and writes +0.0 entries.
  std::vector<float> row(3, -1.0f);
  T().calculate_partial_sums_dot_f32(nullptr, 0, 0, 3, nullptr, 0, row.data());
  T().calculate_partial_sums_self_magnitude_f32(nullptr, 0, 0, 3, row.data());
  for (float x : row) EXPECT_TRUE(BitsEqual(0.0f, x));
}

// ---- Code sums -------------------------------------------------------------------

// 2^24 at position 0 and -2^24 at position 3 swallow the small terms added
// while both are in one running sum, so one at a time and in lanes differ;
// the small terms have random mantissas, so that lane pairings differ too.
std::vector<float> OrderRevealingTerms(size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(0, 3);
  std::vector<float> t(n);
  for (float& x : t) x = std::ldexp(mantissa(rng), exponent(rng));
  if (n > 0) t[0] = kTwo24;
  if (n > 3) t[3] = -kTwo24;
  return t;
}

float LeftToRight(const std::vector<float>& t, size_t from, size_t to, float sum = 0.0f) {
  for (size_t j = from; j < to; ++j) sum = sum + t[j];
  return sum;
}

float Sum4(const std::vector<float>& t) { return (t[0] + t[3]) + (t[1] + t[2]); }

float LaneSum(const std::vector<float>& t, size_t lanes) {
  return model::lane_sum(t.data(), lanes);
}

struct OrderCase {
  const char* set;
  size_t count;
  float (*expected)(const std::vector<float>& t);
};

const OrderCase kOrderCases[] = {
    {"AVX3", 4, Sum4},
    {"AVX3", 5, [](const std::vector<float>& t) { return LeftToRight(t, 0, 5); }},
    {"AVX3", 8, [](const std::vector<float>& t) { return LaneSum(t, 8); }},
    {"AVX3", 9, [](const std::vector<float>& t) { return LeftToRight(t, 0, 9); }},
    {"AVX3", 12, [](const std::vector<float>& t) { return LeftToRight(t, 0, 12); }},
    {"AVX3", 15, [](const std::vector<float>& t) { return LeftToRight(t, 0, 15); }},
    {"AVX3", 20,
     [](const std::vector<float>& t) { return LeftToRight(t, 16, 20, LaneSum(t, 16)); }},
    {"SSE42", 5, [](const std::vector<float>& t) { return Sum4(t) + t[4]; }},
    {"AVX2", 7, [](const std::vector<float>& t) { return LeftToRight(t, 0, 7); }},
    {"AVX2", 8, [](const std::vector<float>& t) { return LaneSum(t, 8); }},
};

TEST_P(PqTest, CodeSumsAddInTheBlockWidthsOrder) {
  // With one cluster every code byte is 0 and position j reads entry j of
  // either table, so the terms are the table. The pair kernel shares the
  // loop and must give the same bits.
  for (const OrderCase& c : kOrderCases) {
    if (std::string(c.set) != GetParam().name) continue;
    const std::vector<float> t = OrderRevealingTerms(c.count);
    const std::vector<uint8_t> zeros(c.count, 0);
    const float expected = c.expected(t);
    // The probe must tell lanes from one at a time, whichever is expected.
    ASSERT_FALSE(SameFloat(LeftToRight(t, 0, c.count), LeftToRight(t, 4, c.count, Sum4(t))))
        << "the probe does not tell the orders apart";
    EXPECT_TRUE(
        BitsEqual(expected, T().assemble_and_sum_f32(t.data(), 1, zeros.data(), 0, c.count)))
        << c.count << " positions";
    EXPECT_TRUE(BitsEqual(expected, T().assemble_and_sum_pq_f32(t.data(), c.count, zeros.data(), 0,
                                                                zeros.data(), 0, 1)))
        << c.count << " positions, pair table of one cluster";
  }
}

// Terms whose sums can differ from one way of adding to another only in the
// sign of a zero: every lane starts at +0.0, so -0.0 terms sum to +0.0; and
// NaNs (quiet, signalling, either sign) must still give NaN. Each code
// length to 40 on both the 256-cluster path and another cluster count.
struct SignedTermCase {
  const char* what;
  float (*term)(size_t j, size_t count);
};

float Bits(uint32_t bits) {
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

const SignedTermCase kSignedTermCases[] = {
    {"all -0", [](size_t, size_t) { return -0.0f; }},
    {"-0 with one +0 last", [](size_t j, size_t n) { return j + 1 == n ? 0.0f : -0.0f; }},
    {"-0 with one -1", [](size_t j, size_t) { return j == 3 ? -1.0f : -0.0f; }},
    {"NaNs of both signs",
     [](size_t j, size_t) {
       return j % 5 == 1 ? Bits(0x7fc00001u) : j % 7 == 2 ? Bits(0xffc00002u) : 1.0f;
     }},
    {"signalling NaNs", [](size_t j, size_t) { return j % 3 == 0 ? Bits(0x7f800003u) : -0.0f; }},
};

TEST_P(PqTest, CodeSumsKeepZeroSignsAndNaNsOfTheFixedOrder) {
  std::mt19937 rng(5);
  for (const int clusters : {256, 16}) {
    for (const SignedTermCase& c : kSignedTermCases) {
      for (size_t count = 1; count <= 40; ++count) {
        std::vector<float> table(count * static_cast<size_t>(clusters), 7.0f);
        std::vector<uint8_t> codes(count);
        for (size_t j = 0; j < count; ++j) {
          codes[j] = static_cast<uint8_t>(rng() % static_cast<unsigned>(clusters));
          table[j * static_cast<size_t>(clusters) + codes[j]] = c.term(j, count);
        }
        const float expected = model::assemble_and_sum_f32(GetParam().arith, table.data(), clusters,
                                                           codes.data(), 0, count);
        ASSERT_TRUE(BitsEqual(
            expected, T().assemble_and_sum_f32(table.data(), clusters, codes.data(), 0, count)))
            << c.what << ", " << count << " positions, " << clusters << " clusters";
        if (std::string(c.what) == "all -0") {
          ASSERT_TRUE(BitsEqual(0.0f, expected));
        }
      }
    }
  }
}

TEST_P(PqTest, PairTableFollowsTheUpperTriangleRowByRow) {
  // cluster_count 4: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3)
  // (3,3); entry e of the block holds e, in either code order.
  const int kOrder[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
  const std::vector<float> block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (uint8_t u = 0; u < 4; ++u) {
    for (uint8_t v = 0; v < 4; ++v) {
      EXPECT_EQ(float(kOrder[u][v]), T().assemble_and_sum_pq_f32(block.data(), 1, &u, 0, &v, 0, 4))
          << int{u} << ", " << int{v};
    }
  }
}

TEST_P(PqTest, EqualCodesReadTheDiagonal) {
  // Positions j of cluster_count 256 read entry j*T + 256*c - c*(c-1)/2 for
  // code c in both codes; every entry holds its own index (exact below 2^24).
  const int clusters = 256;
  const size_t T_size = 256 * 257 / 2, count = 20;
  std::vector<float> table(count * T_size);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i % 4096);
  std::mt19937 rng(9);
  std::vector<uint8_t> codes(count);
  for (uint8_t& c : codes) c = static_cast<uint8_t>(rng());
  std::vector<float> terms;
  for (size_t j = 0; j < count; ++j) {
    const size_t c = codes[j];
    terms.push_back(table[j * T_size + clusters * c - c * (c - 1) / 2]);
  }
  const float sum =
      T().assemble_and_sum_pq_f32(table.data(), count, codes.data(), 0, codes.data(), 0, clusters);
  double expected = 0;
  for (float t : terms) expected += t;
  EXPECT_EQ(expected, sum);  // integers below 2^24: every order is exact
}

TEST_P(PqTest, ExchangingTheCodesChangesNoBit) {
  std::mt19937 rng(21);
  for (size_t count : {3, 4, 8, 16, 17, 40, 64}) {
    const int clusters = 200;
    const size_t T_size = 200 * 201 / 2;
    const std::vector<float> table = RandomFloats(rng, count * T_size, DataKind::kWide);
    std::vector<uint8_t> a(count), b(count);
    for (size_t j = 0; j < count; ++j) {
      a[j] = static_cast<uint8_t>(rng() % clusters);
      b[j] = static_cast<uint8_t>(rng() % clusters);
    }
    const float ab =
        T().assemble_and_sum_pq_f32(table.data(), count, a.data(), 0, b.data(), 0, clusters);
    const float ba =
        T().assemble_and_sum_pq_f32(table.data(), count, b.data(), 0, a.data(), 0, clusters);
    EXPECT_TRUE(BitsEqual(ab, ba)) << count << " positions";
  }
}

// ---- Decoded cosine ----------------------------------------------------------------

// D / sqrt(q * M) for a code of `count` zeros over one-cluster tables.
float Cosine(const norvane::DispatchTable& t, const std::vector<float>& dots,
             const std::vector<float>& magnitudes, float query_magnitude) {
  const std::vector<uint8_t> zeros(dots.size(), 0);
  return t.pq_decoded_cosine_similarity_f32(zeros.data(), 0, dots.size(), 1, dots.data(),
                                            magnitudes.data(), query_magnitude);
}

TEST_P(PqTest, DecodedCosineSumsAtFullWidth) {
  // Both sums use N lanes whatever the length: below N one at a time, at
  // N + 1 the lane sum and then the last position.
  const size_t N = Lanes();
  for (size_t count : {N - 1, N + 1}) {
    const std::vector<float> d = OrderRevealingTerms(count);
    const std::vector<float> m(count, 0.25f);
    const float D = count < N ? LeftToRight(d, 0, count) : LaneSum(d, N) + d[N];
    const float M = static_cast<float>(count) * 0.25f;
    EXPECT_TRUE(BitsEqual(D / std::sqrt(4.0f * M), Cosine(T(), d, m, 4.0f))) << count;
  }
}

TEST_P(PqTest, DegenerateDecodedCosines) {
  const std::vector<float> m = {1, 2, 3};
  EXPECT_TRUE(BitsEqual(INFINITY, Cosine(T(), {1, 2, 3}, m, 0.0f)));
  EXPECT_TRUE(BitsEqual(-INFINITY, Cosine(T(), {1, -5, 3}, m, 0.0f)));
  EXPECT_TRUE(std::isnan(Cosine(T(), {0, 0, 0}, m, 0.0f)));
  EXPECT_TRUE(std::isnan(Cosine(T(), {}, {}, 2.0f)));  // 0 / 0
  // Not limited to [-1, 1]: the tables decide.
  EXPECT_EQ(2.0f, Cosine(T(), {4}, {1}, 4.0f));
}

TEST_P(PqTest, NegativeProductIsNaNAndReportsTheDomainError) {
  if (!(math_errhandling & MATH_ERRNO)) GTEST_SKIP() << "the math library sets no errno here";
  errno = 0;
  EXPECT_TRUE(std::isnan(Cosine(T(), {1, 2, 3}, {1, 2, 3}, -1.0f)));
  EXPECT_EQ(EDOM, errno);
  errno = 0;
  EXPECT_EQ(1.0f, Cosine(T(), {2}, {1}, 4.0f));
  EXPECT_EQ(0, errno);
}

// ---- A host: codebooks, codes, tables, scores --------------------------------------

// Clustered vectors of dimension 96, product-quantized as `subspaces` slices
// of `size` with `clusters` centroids each (sampled points refined by a few
// k-means steps), every vector encoded by its nearest centroids.
struct Quantizer {
  size_t subspaces, size;
  int clusters;
  std::vector<float> codebooks;  // subspace after subspace
  std::vector<uint8_t> codes;    // vector after vector

  const float* Centroid(size_t m, size_t c) const {
    return codebooks.data() + (m * clusters + c) * size;
  }
};

constexpr size_t kDim = 96, kVectors = 300;

std::vector<float> ClusteredVectors() {
  std::mt19937 rng(17);
  std::normal_distribution<float> spread(0.0f, 0.1f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> centres(12 * kDim);
  for (float& x : centres) x = unit(rng);
  std::vector<float> v(kVectors * kDim);
  for (size_t i = 0; i < kVectors; ++i) {
    for (size_t t = 0; t < kDim; ++t) v[i * kDim + t] = centres[(i % 12) * kDim + t] + spread(rng);
  }
  return v;
}

double SquaredDistance(const float* a, const float* b, size_t n) {
  double s = 0;
  for (size_t t = 0; t < n; ++t) s += (double{a[t]} - b[t]) * (double{a[t]} - b[t]);
  return s;
}

Quantizer Train(const std::vector<float>& v, size_t subspaces, int clusters) {
  Quantizer q{subspaces, kDim / subspaces, clusters, {}, {}};
  q.codebooks.resize(subspaces * clusters * q.size);
  q.codes.resize(kVectors * subspaces);
  for (size_t m = 0; m < subspaces; ++m) {
    float* book = q.codebooks.data() + m * clusters * q.size;
    auto slice = [&](size_t i) { return v.data() + i * kDim + m * q.size; };
    for (int c = 0; c < clusters; ++c) {
      std::copy(slice(c * 7 % kVectors), slice(c * 7 % kVectors) + q.size, book + c * q.size);
    }
    for (int step = 0; step <= 3; ++step) {
      std::vector<double> sums(clusters * q.size, 0.0);
      std::vector<int> members(clusters, 0);
      for (size_t i = 0; i < kVectors; ++i) {
        int best = 0;
        for (int c = 1; c < clusters; ++c) {
          if (SquaredDistance(slice(i), book + c * q.size, q.size) <
              SquaredDistance(slice(i), book + best * q.size, q.size)) {
            best = c;
          }
        }
        q.codes[i * subspaces + m] = static_cast<uint8_t>(best);
        ++members[best];
        for (size_t t = 0; t < q.size; ++t) sums[best * q.size + t] += slice(i)[t];
      }
      if (step == 3) break;  // the codes are those of the final centroids
      for (int c = 0; c < clusters; ++c) {
        for (size_t t = 0; members[c] != 0 && t < q.size; ++t) {
          book[c * q.size + t] = static_cast<float>(sums[c * q.size + t] / members[c]);
        }
      }
    }
  }
  return q;
}

std::vector<float> Decode(const Quantizer& q, size_t i) {
  std::vector<float> x;
  for (size_t m = 0; m < q.subspaces; ++m) {
    const float* c = q.Centroid(m, q.codes[i * q.subspaces + m]);
    x.insert(x.end(), c, c + q.size);
  }
  return x;
}

// A few float roundings per term: the float result against the double sum.
void ExpectClose(double expected, double magnitude, size_t terms, float actual, const char* what) {
  const double bound = 4.0 * static_cast<double>(terms) * 0x1p-24 * magnitude;
  EXPECT_LE(std::fabs(actual - expected), bound)
      << what << ": " << actual << " against " << expected;
}

TEST_P(PqTest, HostScoresCodesLikeTheDecodedVectors) {
  const std::vector<float> vectors = ClusteredVectors();
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> query(kDim);
  for (float& x : query) x = unit(rng);
  double query_magnitude = 0;
  for (float x : query) query_magnitude += double{x} * x;

  for (size_t subspaces : {8, 24}) {  // 8 slices of 12, 24 slices of 4
    const int clusters = 32;
    const Quantizer q = Train(vectors, subspaces, clusters);
    std::vector<float> dots(subspaces * clusters), distances(dots.size()), magnitudes(dots.size());
    for (size_t m = 0; m < subspaces; ++m) {
      const float* book = q.Centroid(m, 0);
      const int index = static_cast<int>(m), offset = static_cast<int>(m * q.size);
      T().calculate_partial_sums_dot_f32(book, index, q.size, clusters, query.data(), offset,
                                         dots.data());
      T().calculate_partial_sums_euclidean_f32(book, index, q.size, clusters, query.data(), offset,
                                               distances.data());
      T().calculate_partial_sums_self_magnitude_f32(book, index, q.size, clusters,
                                                    magnitudes.data());
    }
    // The host's pair table of squared centroid distances, as the header
    // lays it out: per subspace the upper triangle, row by row.
    const size_t triangle = clusters * (clusters + 1) / 2;
    std::vector<float> pairs(subspaces * triangle);
    for (size_t m = 0; m < subspaces; ++m) {
      for (int u = 0; u < clusters; ++u) {
        for (int v = u; v < clusters; ++v) {
          pairs[m * triangle + u * clusters - u * (u - 1) / 2 + (v - u)] =
              static_cast<float>(SquaredDistance(q.Centroid(m, u), q.Centroid(m, v), q.size));
        }
      }
    }
    const size_t terms = subspaces + q.size;
    for (size_t i = 0; i < kVectors; ++i) {
      const std::vector<float> x = Decode(q, i);
      double dot = 0, dot_magnitude = 0, x_magnitude = 0;
      for (size_t t = 0; t < kDim; ++t) {
        dot += double{x[t]} * query[t];
        dot_magnitude += std::fabs(double{x[t]} * query[t]);
        x_magnitude += double{x[t]} * x[t];
      }
      const double distance = SquaredDistance(x.data(), query.data(), kDim);
      const uint8_t* code = q.codes.data() + i * subspaces;
      ExpectClose(dot, dot_magnitude, terms,
                  T().assemble_and_sum_f32(dots.data(), clusters, code, 0, subspaces), "dot");
      ExpectClose(distance, distance, terms,
                  T().assemble_and_sum_f32(distances.data(), clusters, code, 0, subspaces),
                  "distance");
      const double cosine = dot / std::sqrt(query_magnitude * x_magnitude);
      ExpectClose(cosine, dot_magnitude / std::sqrt(query_magnitude * x_magnitude), 2 * terms,
                  T().pq_decoded_cosine_similarity_f32(code, 0, subspaces, clusters, dots.data(),
                                                       magnitudes.data(),
                                                       static_cast<float>(query_magnitude)),
                  "decoded cosine");
      const size_t j = (i * 37 + 11) % kVectors;  // another stored vector
      const std::vector<float> y = Decode(q, j);
      const double between = SquaredDistance(x.data(), y.data(), kDim);
      ExpectClose(between, between, terms,
                  T().assemble_and_sum_pq_f32(pairs.data(), subspaces, code, 0,
                                              q.codes.data() + j * subspaces, 0, clusters),
                  "decoded-to-decoded distance");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, PqTest, testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test

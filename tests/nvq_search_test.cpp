// SPDX-License-Identifier: Apache-2.0
// NVQ as a host uses it, on every kernel set: clustered vectors encoded with
// parameters fitted per vector, one query shuffled once and scored against
// all of them. Each score must match the same sum taken in double over the
// decoded values, and the nearest neighbours by NVQ distance must be those by
// exact distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "support/kernel_sets.h"

namespace norvane_test {
namespace {

constexpr double kEpsilon = 0x1p-24;

struct NvqParams {
  float growth_rate, midpoint, min_value, max_value;
};

struct Encoded {
  NvqParams params;
  std::vector<unsigned char> codes;
};

// Clusters around a few random centres, so that neighbours are meaningful.
std::vector<std::vector<float>> ClusteredVectors(std::mt19937& rng, size_t count, size_t dim) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(8, std::vector<float>(dim));
  for (auto& c : centres)
    for (float& x : c) x = gauss(rng);
  std::vector<std::vector<float>> vectors;
  for (size_t i = 0; i < count; ++i) {
    std::vector<float> v = centres[i % centres.size()];
    for (float& x : v) x += 0.3f * gauss(rng);
    vectors.push_back(std::move(v));
  }
  return vectors;
}

class NvqSearchTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const norvane::DispatchTable& t() const { return *GetParam().table; }

  // The value this set decodes a code to: a one-element query of 1.0 read in
  // natural order.
  double Decode(unsigned char code, const NvqParams& p) const {
    const float one = 1.0f;
    return t().nvq_dot_product_8bit(&one, &code, 1, p.growth_rate, p.midpoint, p.min_value,
                                    p.max_value);
  }

  // Range from the vector, centre at its middle, the growth rate of least
  // loss on a small grid of both signs.
  Encoded Encode(const std::vector<float>& v) const {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    NvqParams best = {0, (*lo + *hi) / 2 / (*hi - *lo), *lo, *hi};
    float best_loss = INFINITY;
    for (float growth : {-8.0f, -2.0f, 1.0f, 2.0f, 4.0f, 6.0f, 8.0f, 12.0f}) {
      const float loss = t().nvq_loss(v.data(), v.size(), growth, best.midpoint, *lo, *hi, 8);
      if (loss < best_loss) {
        best_loss = loss;
        best.growth_rate = growth;
      }
    }
    Encoded e{best, std::vector<unsigned char>(v.size())};
    t().nvq_quantize_8bit(v.data(), v.size(), best.growth_rate, best.midpoint, best.min_value,
                          best.max_value, e.codes.data());
    return e;
  }
};

std::vector<size_t> TopByDistance(const std::vector<double>& distances, size_t k) {
  std::vector<size_t> order(distances.size());
  std::iota(order.begin(), order.end(), 0);
  std::partial_sort(order.begin(), order.begin() + k, order.end(),
                    [&](size_t a, size_t b) { return distances[a] < distances[b]; });
  order.resize(k);
  return order;
}

TEST_P(NvqSearchTest, ScoresMatchDecodedValuesAndFindTheNeighbours) {
  std::mt19937 rng(2024);
  for (size_t dim : {100, 768}) {
    const auto data = ClusteredVectors(rng, 300, dim);
    std::vector<Encoded> encoded;
    for (const auto& v : data) encoded.push_back(Encode(v));
    std::vector<float> query = data[5];
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    for (float& x : query) x += gauss(rng);
    std::vector<float> shuffled = query;
    t().nvq_shuffle_query_in_place_8bit(shuffled.data(), dim);
    const std::vector<float> zero_centroid(dim, 0.0f);

    std::vector<double> nvq_distances, exact_distances;
    for (size_t i = 0; i < data.size(); ++i) {
      const NvqParams& p = encoded[i].params;
      const unsigned char* codes = encoded[i].codes.data();
      double dist = 0, dot = 0, dot_mag = 0, norm = 0, exact = 0;
      for (size_t e = 0; e < dim; ++e) {
        const double x = Decode(codes[e], p), q = query[e];
        dist += (q - x) * (q - x);
        dot += q * x;
        dot_mag += std::fabs(q * x);
        norm += x * x;
        exact += (q - data[i][e]) * (q - data[i][e]);
      }
      const double bound = (dim + 2) * kEpsilon;
      const float got_dist = t().nvq_square_l2_distance_8bit(
          shuffled.data(), codes, dim, p.growth_rate, p.midpoint, p.min_value, p.max_value);
      const float got_dot = t().nvq_dot_product_8bit(shuffled.data(), codes, dim, p.growth_rate,
                                                     p.midpoint, p.min_value, p.max_value);
      const uint64_t packed = static_cast<uint64_t>(
          t().nvq_cosine_8bit_packed(shuffled.data(), codes, dim, p.growth_rate, p.midpoint,
                                     p.min_value, p.max_value, zero_centroid.data()));
      float got_cos_dot, got_norm;
      const uint32_t lo_bits = static_cast<uint32_t>(packed),
                     hi_bits = static_cast<uint32_t>(packed >> 32);
      memcpy(&got_cos_dot, &lo_bits, 4);
      memcpy(&got_norm, &hi_bits, 4);
      // Every distance term is positive: the sum is its own magnitude.
      ASSERT_LE(std::fabs(got_dist - dist), bound * dist) << "vector " << i << ", dim " << dim;
      ASSERT_LE(std::fabs(got_dot - dot), bound * dot_mag) << "vector " << i << ", dim " << dim;
      ASSERT_LE(std::fabs(got_cos_dot - dot), bound * dot_mag) << "vector " << i << ", dim " << dim;
      ASSERT_LE(std::fabs(got_norm - norm), bound * norm) << "vector " << i << ", dim " << dim;
      nvq_distances.push_back(got_dist);
      exact_distances.push_back(exact);
    }
    const std::vector<size_t> nvq_top = TopByDistance(nvq_distances, 10);
    const std::vector<size_t> exact_top = TopByDistance(exact_distances, 10);
    size_t overlap = 0;
    for (size_t i : nvq_top) overlap += std::count(exact_top.begin(), exact_top.end(), i);
    printf("%s, dimension %zu: recall@10 of NVQ distance against exact distance = %.2f\n",
           GetParam().name, dim, overlap / 10.0);
    EXPECT_GE(overlap, 9u) << "dimension " << dim;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, NvqSearchTest, testing::ValuesIn(AllKernelSets()),
                         KernelSetName);

}  // namespace
}  // namespace norvane_test

// SPDX-License-Identifier: Apache-2.0
// NVQ on every kernel set: the worked numbers of the transfer functions,
// the encoder and the losses; the shuffle's layout and bit-exact moves; the
// pairing of query positions with codes across blocks, groups and tail; and
// the identities between the packed cosine and the other two scores. (The
// model sweep over random data and parameters walks the case table.)
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/kernel_sets.h"
#include "support/model/nvq_encode.h"
#include "support/model/nvq_scoring.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

using norvane::DispatchTable;

struct Params {
  float growth_rate, midpoint, min_value, max_value;
};

// growth_rate = range and midpoint 0 make scaled_growth_rate 1 and the
// bias -0.0, so the logistic argument t(x) is exactly x and the transfer
// functions show their own values.
Params IdentityArgument(float min_value, float max_value) {
  return {max_value - min_value, 0.0f, min_value, max_value};
}

const Params kGrowth4 = {4.0f, 0.0f, -1.0f, 1.0f};
const Params kGrowthMinus4 = {-4.0f, 0.0f, -1.0f, 1.0f};

// ---- The transfer functions, on the model of each set -------------------
// The model is compared bit for bit with the kernels over the case table,
// so its values at these points are the kernels' values.

TEST(NvqTransferModel, Exp2AtItsListedPoints) {
  for (const KernelSet& set : AllKernelSets()) {
    const model::Arith& k = set.arith;
    const Params p = IdentityArgument(-1.0f, 1.0f);
    const model::NvqConstants c =
        model::nvq_constants(k, p.growth_rate, p.midpoint, p.min_value, p.max_value);
    auto exp2_at = [&](float x) {
      const float t = model::logistic_argument(k, c, x);
      EXPECT_TRUE(BitsEqual(x, t)) << "t(x) = x for x = " << x;
      return model::fast_exp2(k, t);
    };
    for (int t = -126; t <= 127; ++t) {
      EXPECT_TRUE(BitsEqual(std::ldexp(1.0f, t), exp2_at(static_cast<float>(t))))
          << set.name << " at " << t;
    }
    EXPECT_TRUE(BitsEqual(6.0f, exp2_at(2.5f))) << set.name;
    EXPECT_TRUE(BitsEqual(0.75f, exp2_at(-0.5f))) << set.name;
    EXPECT_TRUE(BitsEqual(1.0f, exp2_at(0.0f))) << set.name;
    EXPECT_TRUE(BitsEqual(1.0f, exp2_at(-0.0f))) << set.name;
    // Past the domain the exponent add wraps instead of clamping.
    EXPECT_TRUE(BitsEqual(0.0f, exp2_at(-127.0f))) << set.name;
    EXPECT_TRUE(BitsEqual(INFINITY, exp2_at(128.0f))) << set.name;
    EXPECT_TRUE(std::isnan(exp2_at(128.5f))) << set.name;
    // Growth 4 on [-1, 1]: t = 2x, so the ends sit at E(-2) / (1 + E(-2))
    // and E(2) / (1 + E(2)).
    const model::NvqConstants g4 = model::nvq_constants(k, kGrowth4.growth_rate, kGrowth4.midpoint,
                                                        kGrowth4.min_value, kGrowth4.max_value);
    EXPECT_TRUE(BitsEqual(0.2f, g4.logistic_min)) << set.name;
    EXPECT_TRUE(BitsEqual(0.8f, g4.logistic_max)) << set.name;
  }
}

TEST(NvqTransferModel, Log2AtItsListedPoints) {
  const struct {
    float z, expected;
  } kPoints[] = {{8.0f, 3.0f},    {6.0f, 2.5f},       {1.0f, 0.0f},
                 {0.0f, -127.0f}, {INFINITY, 128.0f}, {NAN, 128.5f},
                 {-6.0f, 2.5f},   {0.75f, -0.5f},     {0x1p-130f, -127.0f + 0.0625f}};
  for (const auto& point : kPoints) {
    EXPECT_TRUE(BitsEqual(point.expected, model::fast_log2(point.z))) << point.z;
  }
}

TEST(NvqTransferModel, SaturatingConversion) {
  EXPECT_EQ(INT32_MAX, model::truncate_saturating(2147483648.0f));
  EXPECT_EQ(INT32_MAX, model::truncate_saturating(INFINITY));
  EXPECT_EQ(INT32_MIN, model::truncate_saturating(NAN));
  EXPECT_EQ(INT32_MIN, model::truncate_saturating(-NAN));
  EXPECT_EQ(INT32_MIN, model::truncate_saturating(-INFINITY));
  EXPECT_EQ(2147483520, model::truncate_saturating(2147483520.0f));
  EXPECT_EQ(-2, model::truncate_saturating(-2.5f));
}

// ---- The kernels ----------------------------------------------------------

class NvqTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const DispatchTable& t() const { return *GetParam().table; }
  size_t lanes() const { return GetParam().arith.lanes; }

  std::vector<uint8_t> Quantize(const std::vector<float>& values, const Params& p) const {
    std::vector<uint8_t> codes(values.size(), 0xa5);
    t().nvq_quantize_8bit(values.data(), values.size(), p.growth_rate, p.midpoint, p.min_value,
                          p.max_value, codes.data());
    return codes;
  }
  // The decoded value of one code: a one-element dot product with 1.0.
  float Decode(uint8_t code, const Params& p) const {
    const float one = 1.0f;
    return t().nvq_dot_product_8bit(&one, &code, 1, p.growth_rate, p.midpoint, p.min_value,
                                    p.max_value);
  }
  std::vector<float> Shuffled(std::vector<float> v) const {
    t().nvq_shuffle_query_in_place_8bit(v.data(), v.size());
    return v;
  }
};

TEST_P(NvqTest, EncodesTheWorkedExamples) {
  // logistic_min 0.2 and logistic_max 0.8; -0.5 has p = 1/3, 0.5 has p = 2/3.
  const std::vector<float> values = {-1.0f, -0.5f, 0.5f, 1.0f};
  const std::vector<uint8_t> expected = {0, 57, 198, 255};
  EXPECT_EQ(expected, Quantize(values, kGrowth4));
  EXPECT_EQ(expected, Quantize(values, kGrowthMinus4)) << "a mirrored curve, the same codes";
  EXPECT_TRUE(BitsEqual(-1.0f, Decode(0, kGrowth4)));
  EXPECT_TRUE(BitsEqual(1.0f, Decode(255, kGrowth4)));
  // The densest codes sit at range * midpoint = 0.24, not at min + 0.24.
  const Params dense = {10.0f, 0.3f, -0.2f, 0.6f};
  EXPECT_NEAR(0.233, Decode(127, dense), 1e-3);
  EXPECT_NEAR(0.236, Decode(128, dense), 1e-3);
}

TEST_P(NvqTest, EncodingShowsTheChordOfExp2) {
  // On one chord segment E(t) is linear: E(2) = 4, E(2.5) = 6, E(3) = 8, so
  // 2.5 sits at 255 (6/7 - 4/5) / (8/9 - 4/5) + 0.5 = 164.4. The true 2^2.5
  // would give 143, a chord anchored at floor(t) 96. Likewise E(-1) = 0.5,
  // E(-0.5) = 0.75, E(0) = 1 put -0.5 at 146.2.
  EXPECT_EQ(std::vector<uint8_t>({0, 164, 255}),
            Quantize({2.0f, 2.5f, 3.0f}, IdentityArgument(2.0f, 3.0f)));
  EXPECT_EQ(std::vector<uint8_t>({0, 146, 255}),
            Quantize({-1.0f, -0.5f, 0.0f}, IdentityArgument(-1.0f, 0.0f)));
}

TEST_P(NvqTest, DecodingShowsTheChordOfLog2) {
  // With t(x) = x a code decodes to fast_log2(p / (1 - p)) for p of code 0,
  // logistic_min = E / (1 + E): E = 1, 4 and 6 give 0, 2 and 2.5; p = 0 (E of
  // -127 is +0.0) gives -127 and p = 1 (E of 30 swamps the 1) gives 128.
  EXPECT_TRUE(BitsEqual(0.0f, Decode(0, IdentityArgument(0.0f, 1.0f))));
  EXPECT_TRUE(BitsEqual(2.0f, Decode(0, IdentityArgument(2.0f, 3.0f))));
  EXPECT_NEAR(2.5, Decode(0, IdentityArgument(2.5f, 3.0f)), 1e-6);
  EXPECT_NEAR(3.0, Decode(255, IdentityArgument(2.0f, 3.0f)), 1e-5);
  EXPECT_TRUE(BitsEqual(-127.0f, Decode(0, IdentityArgument(-127.0f, -126.0f))));
  EXPECT_TRUE(BitsEqual(128.0f, Decode(0, IdentityArgument(30.0f, 31.0f))));
}

TEST_P(NvqTest, DecodingFollowsTheCallersRoundingMode) {
  // Code 0 of IdentityArgument(0, 1) has p / (1 - p) = 1, whose chord of
  // log2 is (-1) + 1: an exact zero, signed by the caller's mode, that every
  // later step carries (the midpoint is 0) up to the decoded value.
  constexpr unsigned kDefault = 0x1F80u;
  const struct {
    const char* name;
    unsigned rounding;
    float expected;
  } kModes[] = {{"nearest", 0x0000u, 0.0f},
                {"down", 0x2000u, -0.0f},
                {"up", 0x4000u, 0.0f},
                {"toward zero", 0x6000u, 0.0f}};
  // valgrind keeps MXCSR's bits but rounds every operation to nearest: the
  // test needs arithmetic that follows the mode. 1 + 2^-25 rounds up only in
  // round-up, -1 - 2^-25 down only in round-down.
  const auto follows = [](unsigned rounding) {
    volatile float one = 1.0f, tiny = 0x1p-25f;
    const float up = one + tiny, down = -one - tiny;
    return (up != 1.0f) == (rounding == 0x4000u) && (down != -1.0f) == (rounding == 0x2000u);
  };
  for (const auto& mode : kModes) {
    _mm_setcsr(kDefault | mode.rounding);
    const bool applied = follows(mode.rounding);
    const float decoded = Decode(0, IdentityArgument(0.0f, 1.0f));
    _mm_setcsr(kDefault);
    if (!applied) GTEST_SKIP() << "arithmetic ignores MXCSR's rounding mode here (an emulator?)";
    EXPECT_TRUE(BitsEqual(mode.expected, decoded)) << "rounding " << mode.name;
  }
}

TEST_P(NvqTest, EncodingOfEdgeValues) {
  const std::vector<float> values = {NAN, -NAN, INFINITY, -INFINITY, -1.01f, 1.01f};
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 255, 0, 0, 255}), Quantize(values, kGrowth4));
  const std::vector<uint8_t> zeros(values.size(), 0);
  EXPECT_EQ(zeros, Quantize(values, {4.0f, 0.0f, 0.5f, 0.5f})) << "zero range";
  EXPECT_EQ(zeros, Quantize(values, {0.0f, 0.0f, -1.0f, 1.0f})) << "zero growth rate";
}

TEST_P(NvqTest, LossWorkedExamples) {
  const auto uniform = [&](std::vector<float> v, int bits) {
    return t().nvq_uniform_loss(v.data(), v.size(), 0.0f, 1.0f, bits);
  };
  const auto nvq = [&](std::vector<float> v, int bits) {
    return t().nvq_loss(v.data(), v.size(), kGrowth4.growth_rate, kGrowth4.midpoint,
                        kGrowth4.min_value, kGrowth4.max_value, bits);
  };
  EXPECT_NEAR(0.13, uniform({0.2f, 0.7f}, 1), 1e-6);  // to 0 and 1
  EXPECT_TRUE(BitsEqual(0.25f, uniform({0.5f}, 1))) << "a half rounds up";
  EXPECT_TRUE(BitsEqual(0.0f, uniform({2.0f}, 2))) << "level 6: no clamping";
  EXPECT_NEAR(1.0 / 9, uniform({-1.0f}, 2), 1e-6) << "y = -2.5 truncates to level -2";
  EXPECT_TRUE(std::isnan(uniform({0.5f}, 0))) << "no levels";
  EXPECT_TRUE(BitsEqual(0.0f, nvq({-1.0f, 1.0f}, 8)));
  EXPECT_NEAR(0.090, nvq({-1.0f, -0.5f, 0.5f, 1.0f}, 2), 1e-3);
  EXPECT_TRUE(BitsEqual(0.0f, nvq({}, 8)));
  EXPECT_TRUE(BitsEqual(0.0f, uniform({}, 8)));
}

TEST_P(NvqTest, ShuffleTransposesEachFullBlock) {
  // Twice applied, position p of a block (0 < p < 4N - 1) ends at p N^2 mod
  // (4N - 1): itself on SSE42 (a 4 x 4 transpose), 2p mod 31 on AVX2 and
  // 4p mod 63 on AVX3. The first and last positions never move, nor does the
  // trailing partial block.
  const size_t N = lanes(), block = 4 * N, modulus = block - 1;
  const size_t n = 3 * block + 5;
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  const std::vector<float> once = Shuffled(v), twice = Shuffled(once);
  for (size_t i = 0; i < n; ++i) {
    const size_t start = i / block * block, p = i - start;
    const bool full = start + block <= n;
    const size_t from_once = full ? start + 4 * (p % N) + p / N : i;
    EXPECT_EQ(v[from_once], once[i]) << "position " << i;
    const bool moves = full && p != 0 && p != modulus;
    const size_t to_twice = moves ? start + p * N * N % modulus : i;
    EXPECT_EQ(v[i], twice[to_twice]) << "element " << i;
  }
  EXPECT_EQ(N == 4, twice == v) << "its own inverse only with 4 lanes";
  const std::vector<float> short_of_a_block(v.begin(), v.begin() + block - 1);
  EXPECT_EQ(short_of_a_block, Shuffled(short_of_a_block)) << "shorter than a block: unchanged";
}

TEST_P(NvqTest, ShuffleMovesRawBits) {
  // NaN payloads (signalling ones too), signed zeros, subnormals and
  // infinities arrive with every bit.
  const size_t block = 4 * lanes();
  std::vector<uint32_t> bits(2 * block);
  for (size_t i = 0; i < bits.size(); ++i) {
    const uint32_t kinds[] = {0x7f800001u + static_cast<uint32_t>(i),
                              0xffc00000u | static_cast<uint32_t>(i), 0x80000000u,
                              0x00000001u + static_cast<uint32_t>(i), 0xff800000u};
    bits[i] = kinds[i % 5];
  }
  std::vector<float> v(bits.size());
  memcpy(v.data(), bits.data(), v.size() * sizeof(float));
  t().nvq_shuffle_query_in_place_8bit(v.data(), v.size());
  std::vector<float> expected(v.size());
  memcpy(expected.data(), bits.data(), v.size() * sizeof(float));
  model::nvq_shuffle_query_in_place_8bit(GetParam().arith, expected.data(), v.size());
  EXPECT_EQ(0, memcmp(expected.data(), v.data(), v.size() * sizeof(float)));
}

TEST_P(NvqTest, EveryQueryPositionMeetsItsOwnCode) {
  // Length 4N + N + 1: one block, one group, a one-element tail. A one-hot
  // query (shuffled) against codes that are 0 except at the same element
  // scores exactly that element's decoded value.
  const size_t N = lanes(), n = 4 * N + N + 1;
  const Params p = kGrowth4;
  const float expected = Decode(200, p);
  for (size_t e = 0; e < n; ++e) {
    std::vector<float> query(n, 0.0f);
    query[e] = 1.0f;
    query = Shuffled(query);
    std::vector<uint8_t> codes(n, 0);
    codes[e] = 200;
    EXPECT_TRUE(
        BitsEqual(expected, t().nvq_dot_product_8bit(query.data(), codes.data(), n, p.growth_rate,
                                                     p.midpoint, p.min_value, p.max_value)))
        << "element " << e;
  }
}

TEST_P(NvqTest, ZeroRangeDecodesEveryCodeToZero) {
  // inverse_scaled_growth_rate and scaled_midpoint are 0: the distance is the
  // query's own squared norm (exact here) and the dot product +0.0, with every
  // element of block, group and tail counted once.
  const size_t N = lanes(), n = 4 * N + N + 1;
  std::vector<float> query(n);
  float norm = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    query[i] = static_cast<float>(i + 1);
    norm += query[i] * query[i];
  }
  std::mt19937 rng(5);
  std::vector<uint8_t> codes(n);
  for (uint8_t& c : codes) c = static_cast<uint8_t>(rng());
  query = Shuffled(query);
  const Params zero_range = {4.0f, 0.3f, 0.5f, 0.5f};
  const auto args = [&](auto kernel) {
    return kernel(query.data(), codes.data(), n, zero_range.growth_rate, zero_range.midpoint,
                  zero_range.min_value, zero_range.max_value);
  };
  EXPECT_TRUE(BitsEqual(norm, args(t().nvq_square_l2_distance_8bit)));
  EXPECT_TRUE(BitsEqual(0.0f, args(t().nvq_dot_product_8bit)));
  // A zero growth rate instead makes every decoded value NaN.
  EXPECT_TRUE(
      std::isnan(t().nvq_dot_product_8bit(query.data(), codes.data(), n, 0.0f, 0.0f, -1.0f, 1.0f)));
}

float LowHalf(int64_t packed) {
  return FloatFromBits(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
}

float HighHalf(int64_t packed) {
  return FloatFromBits(static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32));
}

TEST_P(NvqTest, PackedCosineWithZeroCentroid) {
  // Its dot half is the dot product, and its norm half the distance from an
  // all-zero query, bit for bit, in blocks, groups and the masked tail.
  const size_t N = lanes();
  std::mt19937 rng(11);
  const Params p = {-6.5f, 0.1f, -0.8f, 1.3f};
  for (size_t n : {size_t{0}, N - 1, 4 * N + N + 1, 3 * 4 * N + 2 * N + 3, size_t{1000}}) {
    std::vector<float> query = RandomFloats(rng, n, DataKind::kUnit);
    query = Shuffled(query);
    std::vector<uint8_t> codes(n);
    for (uint8_t& c : codes) c = static_cast<uint8_t>(rng());
    const std::vector<float> zeros(n, 0.0f);
    const int64_t packed =
        t().nvq_cosine_8bit_packed(query.data(), codes.data(), n, p.growth_rate, p.midpoint,
                                   p.min_value, p.max_value, zeros.data());
    const float dot = t().nvq_dot_product_8bit(query.data(), codes.data(), n, p.growth_rate,
                                               p.midpoint, p.min_value, p.max_value);
    const float norm = t().nvq_square_l2_distance_8bit(zeros.data(), codes.data(), n, p.growth_rate,
                                                       p.midpoint, p.min_value, p.max_value);
    EXPECT_TRUE(BitsEqual(dot, LowHalf(packed))) << "length " << n;
    EXPECT_TRUE(BitsEqual(norm, HighHalf(packed))) << "length " << n;
    if (n == 0) {
      EXPECT_EQ(0, packed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelSets, NvqTest, testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test

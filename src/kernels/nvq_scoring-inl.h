// SPDX-License-Identifier: Apache-2.0
// NVQ, scoring: a float query against stored 8-bit codes (squared
// distance, dot product, packed cosine), and the query shuffle that puts a
// query in the order those kernels read it.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_NVQ_SCORING_INL_H_
#define NORVANE_KERNELS_NVQ_SCORING_INL_H_

#include "kernels/bytes-inl.h"
#include "kernels/nvq_transfer-inl.h"
#include "kernels/target-inl.h"

namespace nvq_detail {

using BlockTag = hn::Repartition<uint8_t, FloatTag>;  // 4N bytes: a shuffle block
using WordTag = hn::RebindToUnsigned<FloatTag>;       // N code words of 4 bytes

// Elements of a shuffle block: four code bytes per lane.
constexpr size_t kBlock = 4 * kLanes;

// ---- Scoring ------------------------------------------------------------

// Byte shuffle indices of the inner planes 1 and 2, per 16-byte block: byte
// j of each word to its low byte, and 0 above it (an index with its top bit
// set gives 0).
constexpr uint8_t kZeroByte = 0x80;
alignas(16) constexpr uint8_t kInnerPlaneIndices[2][16] = {
    {1, kZeroByte, kZeroByte, kZeroByte, 5, kZeroByte, kZeroByte, kZeroByte, 9, kZeroByte,
     kZeroByte, kZeroByte, 13, kZeroByte, kZeroByte, kZeroByte},
    {2, kZeroByte, kZeroByte, kZeroByte, 6, kZeroByte, kZeroByte, kZeroByte, 10, kZeroByte,
     kZeroByte, kZeroByte, 14, kZeroByte, kZeroByte, kZeroByte}};

// Byte plane j of the code words: lane r holds the code of block element
// 4r + j, as int32. The outer planes take one shift or one mask; the inner
// two one byte shuffle each instead of a shift and a mask (a word's four
// bytes never cross a 16-byte block, where the shuffle stays).
template <int j>
HWY_INLINE VecI BytePlane(hn::Vec<WordTag> words) {
  const WordTag du;
  hn::Vec<WordTag> plane;
  if constexpr (j == 0) {
    plane = hn::And(words, hn::Set(du, 0xFFu));
  } else if constexpr (j == 3) {
    plane = hn::ShiftRight<24>(words);
  } else {
    const BlockTag d8;
    const hn::Vec<BlockTag> indices = hn::LoadDup128(d8, kInnerPlaneIndices[j - 1]);
    plane = hn::BitCast(du, hn::TableLookupBytesOr0(hn::BitCast(d8, words), indices));
  }
  return hn::BitCast(IntTag(), plane);
}

// The walk the three scoring kernels share. Full shuffle blocks: one load
// of 4N code bytes, four byte planes scored against query positions
// i + jN .. i + jN + N - 1. Then groups of N codes in natural order, then
// the last r < N codes read at byte width (lanes past them are code 0).
// `score` sees each decoded vector with the query index of its lane 0.
template <bool kFolded, class Score>
HWY_INLINE void ScoreCodesDecodedAs(const uint8_t* codes, size_t length, const Decoder& decoder,
                                    Score& score) {
  const WordTag du;
  const auto decode = [&decoder](VecI q) {
    if constexpr (kFolded) {
      return decoder.DecodeFolded(q);
    } else {
      return decoder.Decode(q);
    }
  };
  size_t i = 0;
  for (; i + kBlock <= length; i += kBlock) {
    const hn::Vec<WordTag> words = hn::BitCast(du, hn::LoadU(BlockTag(), codes + i));
    score.Block(decode(BytePlane<0>(words)), i);
    score.Block(decode(BytePlane<1>(words)), i + kLanes);
    score.Block(decode(BytePlane<2>(words)), i + 2 * kLanes);
    score.Block(decode(BytePlane<3>(words)), i + 3 * kLanes);
  }
  score.EndBlocks();
  for (; i + kLanes <= length; i += kLanes) {
    score.Group(decode(hn::PromoteTo(IntTag(), hn::LoadU(CodeTag(), codes + i))), i);
  }
  if (i < length) {
    const size_t r = length - i;
    score.Tail(decode(LoadBytesPartial(FloatTag(), codes + i, r)), i, r);
  }
}

// The folded decode, one operation less per vector, wherever the decoder
// has found that it gives the unfolded one's bits (folds_log2_scale).
template <class Score>
HWY_INLINE void ScoreCodes(const uint8_t* codes, size_t length, const Decoder& decoder,
                           Score& score) {
  if (decoder.folds_log2_scale) {
    ScoreCodesDecodedAs<true>(codes, length, decoder, score);
  } else {
    ScoreCodesDecodedAs<false>(codes, length, decoder, score);
  }
}

// sum (q - x)^2. In the tail, d is masked to +0.0 past the end, so those
// lanes add exactly nothing whatever code 0 decodes to.
struct SquaredDistanceScore {
  const float* query;
  VecF acc = hn::Zero(FloatTag());
  float total = 0.0f;

  HWY_INLINE void Block(VecF x, size_t i) {
    const VecF d = hn::Sub(hn::LoadU(FloatTag(), query + i), x);
    acc = MulAcc(d, d, acc);
  }
  HWY_INLINE void EndBlocks() { total = LaneSum(acc); }
  HWY_INLINE void Group(VecF x, size_t i) {
    const VecF d = hn::Sub(hn::LoadU(FloatTag(), query + i), x);
    total = total + LaneSum(hn::Mul(d, d));
  }
  HWY_INLINE void Tail(VecF x, size_t i, size_t r) {
    const FloatTag df;
    const VecF d = hn::IfThenElseZero(hn::FirstN(df, r), hn::Sub(LoadPartial(df, query + i, r), x));
    total = total + LaneSum(hn::Mul(d, d));
  }
};

// sum x * q. The tail is not masked: the query's +0.0 past the end zeroes
// those lanes whenever code 0 decodes to a finite value.
struct DotProductScore {
  const float* query;
  VecF acc = hn::Zero(FloatTag());
  float total = 0.0f;

  HWY_INLINE void Block(VecF x, size_t i) {
    acc = MulAcc(x, hn::LoadU(FloatTag(), query + i), acc);
  }
  HWY_INLINE void EndBlocks() { total = LaneSum(acc); }
  HWY_INLINE void Group(VecF x, size_t i) {
    total = total + LaneSum(hn::Mul(x, hn::LoadU(FloatTag(), query + i)));
  }
  HWY_INLINE void Tail(VecF x, size_t i, size_t r) {
    total = total + LaneSum(hn::Mul(x, LoadPartial(FloatTag(), query + i, r)));
  }
};

// sum y * q and sum y * y with y = x + centroid, the centroid read at the
// query's positions. In the tail the decoded values are masked to +0.0 past
// the end, so y is +0.0 there.
struct PackedCosineScore {
  const float* query;
  const float* centroid;
  VecF dot_acc = hn::Zero(FloatTag());
  VecF norm_acc = hn::Zero(FloatTag());
  float dot = 0.0f;
  float norm = 0.0f;

  HWY_INLINE void Block(VecF x, size_t i) {
    const FloatTag df;
    const VecF y = hn::Add(x, hn::LoadU(df, centroid + i));
    dot_acc = MulAcc(y, hn::LoadU(df, query + i), dot_acc);
    norm_acc = MulAcc(y, y, norm_acc);
  }
  HWY_INLINE void EndBlocks() {
    dot = LaneSum(dot_acc);
    norm = LaneSum(norm_acc);
  }
  HWY_INLINE void Sums(VecF y, VecF q) {
    dot = dot + LaneSum(hn::Mul(y, q));
    norm = norm + LaneSum(hn::Mul(y, y));
  }
  HWY_INLINE void Group(VecF x, size_t i) {
    const FloatTag df;
    Sums(hn::Add(x, hn::LoadU(df, centroid + i)), hn::LoadU(df, query + i));
  }
  HWY_INLINE void Tail(VecF x, size_t i, size_t r) {
    const FloatTag df;
    const VecF masked = hn::IfThenElseZero(hn::FirstN(df, r), x);
    Sums(hn::Add(masked, LoadPartial(df, centroid + i, r)), LoadPartial(df, query + i, r));
  }
};

// The decoder of stored 8-bit codes for one parameter set.
struct CodeDecoder {
  Transfer transfer;
  Decoder decoder;
  HWY_INLINE CodeDecoder(float growth_rate, float midpoint, float min_value, float max_value)
      : transfer(growth_rate, midpoint, min_value, max_value),
        decoder(transfer, growth_rate, min_value, max_value, LevelStep(transfer, kCodeSteps)) {}
};

// ---- Shuffle ------------------------------------------------------------

// Moves block position p to (p * N) mod (4N - 1) for 0 < p < 4N - 1 by
// following each cycle once; 0 and 4N - 1 stay. Elements move as raw bits.
HWY_INLINE void ShuffleBlock(float* block) {
  constexpr size_t kModulus = kBlock - 1;
  uint8_t visited[kBlock];
  memset(visited, 0, sizeof(visited));
  for (size_t start = 1; start < kModulus; ++start) {
    if (visited[start]) continue;
    uint32_t carried;
    memcpy(&carried, block + start, sizeof(carried));
    size_t n = start;
    do {
      n = n * kLanes % kModulus;
      visited[n] = 1;
      uint32_t displaced;
      memcpy(&displaced, block + n, sizeof(displaced));
      memcpy(block + n, &carried, sizeof(carried));
      carried = displaced;
    } while (n != start);
  }
}

}  // namespace nvq_detail

float nvq_square_l2_distance_8bit(const float* query, const unsigned char* codes, size_t length,
                                  float growth_rate, float midpoint, float min_value,
                                  float max_value) {
  using namespace nvq_detail;
  const CodeDecoder code(growth_rate, midpoint, min_value, max_value);
  SquaredDistanceScore score{query};
  ScoreCodes(codes, length, code.decoder, score);
  return score.total;
}

float nvq_dot_product_8bit(const float* query, const unsigned char* codes, size_t length,
                           float growth_rate, float midpoint, float min_value, float max_value) {
  using namespace nvq_detail;
  const CodeDecoder code(growth_rate, midpoint, min_value, max_value);
  DotProductScore score{query};
  ScoreCodes(codes, length, code.decoder, score);
  return score.total;
}

int64_t nvq_cosine_8bit_packed(const float* query, const unsigned char* codes, size_t length,
                               float growth_rate, float midpoint, float min_value, float max_value,
                               const float* centroid) {
  using namespace nvq_detail;
  const CodeDecoder code(growth_rate, midpoint, min_value, max_value);
  PackedCosineScore score{query, centroid};
  ScoreCodes(codes, length, code.decoder, score);
  // The norm in the upper half, the dot product in the lower.
  return static_cast<int64_t>(uint64_t{FloatBits(score.norm)} << 32 | FloatBits(score.dot));
}

void nvq_shuffle_query_in_place_8bit(float* query, size_t length) {
  using namespace nvq_detail;
  // The trailing length mod 4N elements stay in natural order.
  for (size_t i = 0; i + kBlock <= length; i += kBlock) ShuffleBlock(query + i);
}

#endif  // NORVANE_KERNELS_NVQ_SCORING_INL_H_

// SPDX-License-Identifier: Apache-2.0
// Product quantization, code sums: a code assembled from a partial-sum
// table or a pair table, and the decoded cosine from two tables.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_PQ_SUMS_INL_H_
#define NORVANE_KERNELS_PQ_SUMS_INL_H_

#include "kernels/pq_index-inl.h"
#include "kernels/target-inl.h"

namespace pq_detail {

// ---- Code sums ---------------------------------------------------------------
// How the lanes of a block fetch their table entries. A hardware gather and
// V single loads read the same entries and give the same bits, so this is
// a matter of speed alone.
enum class Fetch { kGather, kSingleLoads };

// The choice is this family's tuning, not a property of the kernel set:
// measured on an AMD EPYC (Zen 4), 256 clusters, 512 codes in cache, one
// call per code: partial-sum tables, AVX2/AVX3, M = 32: single loads 10-11
// ns per code against 14-15 for the gather, M = 64: 21-23 against 27-28,
// M = 192: 94-96 against 94-95; pair tables (64 clusters), M = 64: gather
// 40 against 43-45, M = 192: 137-145 against 155-188. Without a hardware
// gather (SSE42) single loads throughout. -DNORVANE_PQ_FETCH_GATHER or
// -DNORVANE_PQ_FETCH_SINGLE_LOADS forces one form everywhere, to measure
// again.
#if defined(NORVANE_PQ_FETCH_GATHER)
constexpr Fetch kRowFetch = Fetch::kGather, kPairFetch = Fetch::kGather;
#elif defined(NORVANE_PQ_FETCH_SINGLE_LOADS)
constexpr Fetch kRowFetch = Fetch::kSingleLoads, kPairFetch = Fetch::kSingleLoads;
#else
constexpr Fetch kRowFetch = Fetch::kSingleLoads;
constexpr Fetch kPairFetch = kHardwareGather ? Fetch::kGather : Fetch::kSingleLoads;
#endif

// Every centroid a code byte can name.
constexpr int32_t kClustersOfByteCodes = 256;

// Which table entries a code selects. Each source gives the scalar index of
// position j, and the V indices of a block from the lane rows (lane l holds
// the table index where position j + l's entries begin).

// Position j of a partial-sum table: j * cluster_count + code_j.
struct TableIndices {
  // Single loads take the entry straight from row and code byte: cheaper
  // than forming the index vector and reading its lanes back.
  static constexpr bool kScalarLanes = true;
  static constexpr Fetch kFetch = kRowFetch;
  const uint8_t* codes;
  int32_t row_stride;  // cluster_count

  HWY_INLINE Index At(size_t j) const { return static_cast<Index>(j) * row_stride + codes[j]; }
  template <class DI>
  HWY_INLINE hn::Vec<DI> Block(DI di, hn::Vec<DI> rows, size_t j) const {
    const hn::Rebind<uint8_t, DI> d8;
    return hn::Add(rows, hn::PromoteTo(di, hn::LoadU(d8, codes + j)));
  }
};

// The index of the unordered pair {lo, hi} within one triangle of a pair
// table: cluster_count * lo - lo * (lo - 1) / 2 + (hi - lo).
HWY_INLINE Index PairOffset(int32_t cluster_count, int32_t a, int32_t b) {
  const Index lo = a < b ? a : b, hi = a < b ? b : a;
  const Index before = lo * (lo - 1) >> 1;
  return Product(cluster_count, lo) - before + (hi - lo);
}

// Position j of a pair table: j * T + the pair offset of (a_j, b_j).
struct PairIndices {
  // The pair offset is cheaper in vector lanes, even read back one by one.
  static constexpr bool kScalarLanes = false;
  static constexpr Fetch kFetch = kPairFetch;
  const uint8_t* codes_a;
  const uint8_t* codes_b;
  int32_t cluster_count;
  int32_t row_stride;  // T, the triangle size

  HWY_INLINE Index At(size_t j) const {
    return static_cast<Index>(j) * row_stride + PairOffset(cluster_count, codes_a[j], codes_b[j]);
  }
  template <class DI>
  HWY_INLINE hn::Vec<DI> Block(DI di, hn::Vec<DI> rows, size_t j) const {
    const hn::Rebind<uint8_t, DI> d8;
    const auto a = hn::PromoteTo(di, hn::LoadU(d8, codes_a + j));
    const auto b = hn::PromoteTo(di, hn::LoadU(d8, codes_b + j));
    const auto lo = hn::Min(a, b), hi = hn::Max(a, b);
    const auto before = hn::ShiftRight<1>(hn::Mul(lo, hn::Sub(lo, hn::Set(di, 1))));
    const auto offset =
        hn::Add(hn::Sub(hn::Mul(hn::Set(di, cluster_count), lo), before), hn::Sub(hi, lo));
    return hn::Add(rows, offset);
  }
};

// Lane l of the first block's rows: l * stride.
template <class DI>
HWY_INLINE hn::Vec<DI> LaneRows(DI di, int32_t stride) {
  return hn::Mul(hn::Iota(di, 0), hn::Set(di, stride));
}

// Per-lane sums of whole V-lane blocks: lane l adds the entry of position
// j + l of each block, in block order.
template <size_t V, size_t kTables, Fetch kHow>
struct LaneAccumulators;

// Hardware gathers with every lane enabled, added to vector accumulators.
template <size_t V, size_t kTables>
struct LaneAccumulators<V, kTables, Fetch::kGather> {
  using DF = hn::FixedTag<float, V>;
  using DI = hn::RebindToSigned<DF>;
  hn::Vec<DF> acc[kTables];

  HWY_INLINE LaneAccumulators() {
    for (size_t t = 0; t < kTables; ++t) acc[t] = hn::Zero(DF());
  }
  HWY_INLINE void Add(const float* const* tables, hn::Vec<DI> index) {
    for (size_t t = 0; t < kTables; ++t) {
      acc[t] = hn::Add(acc[t], hn::GatherIndex(DF(), tables[t], index));
    }
  }
  HWY_INLINE void Finish(float* sums) const {
    for (size_t t = 0; t < kTables; ++t) sums[t] = LaneSum(acc[t]);
  }
};

// V single loads per table, each added to its own lane's scalar sum: the
// same additions as vector lanes, without assembling a vector per block.
// The index lanes go through memory and every sum is pinned to a register
// of its own: otherwise the compiler rebuilds the lanes with extracts and
// inserts, which costs more than the gather it replaces.
template <size_t V, size_t kTables>
struct LaneAccumulators<V, kTables, Fetch::kSingleLoads> {
  using DF = hn::FixedTag<float, V>;
  using DI = hn::RebindToSigned<DF>;
  float acc[kTables][V] = {};

  static HWY_INLINE void AddScalar(float& sum, float x) {
    sum += x;
    asm("" : "+x"(sum));
  }
  // Constant indices throughout, so that every sum can live in a register.
  template <size_t kT, size_t... kLane>
  HWY_INLINE void AddTable(const float* table, const int32_t* lanes,
                           std::index_sequence<kLane...>) {
    (AddScalar(acc[kT][kLane], table[lanes[kLane]]), ...);
  }
  template <size_t... kT>
  HWY_INLINE void AddTables(const float* const* tables, const int32_t* lanes,
                            std::index_sequence<kT...>) {
    (AddTable<kT>(tables[kT], lanes, std::make_index_sequence<V>()), ...);
  }
  HWY_INLINE void Add(const float* const* tables, hn::Vec<DI> index) {
    alignas(64) int32_t lanes[V];
    static_assert(sizeof(lanes) <= 64, "the aligned store needs the vector's alignment");
    hn::Store(index, DI(), lanes);
    asm("" : "+m"(lanes));
    AddTables(tables, lanes, std::make_index_sequence<kTables>());
  }

  // Lane l reads entry codes[l] of row `row` + l (rows `stride` apart).
  template <size_t kT, class Stride, size_t... kLane>
  HWY_INLINE void AddRowsOf(const float* table, Index row, Stride stride, const uint8_t* codes,
                            std::index_sequence<kLane...>) {
    (AddScalar(acc[kT][kLane], table[row + static_cast<Index>(kLane) * stride + codes[kLane]]),
     ...);
  }
  template <class Stride, size_t... kT>
  HWY_INLINE void AddRows(const float* const* tables, Index row, Stride stride,
                          const uint8_t* codes, std::index_sequence<kT...>) {
    (AddRowsOf<kT>(tables[kT], row, stride, codes, std::make_index_sequence<V>()), ...);
  }

  template <size_t... kT>
  HWY_INLINE void Finish(float* sums, std::index_sequence<kT...>) const {
    ((sums[kT] = LaneSumOfScalars<V>(acc[kT])), ...);
  }
  HWY_INLINE void Finish(float* sums) const { Finish(sums, std::make_index_sequence<kTables>()); }
};

// The whole blocks of a partial-sum table code by single loads straight
// from row and code byte; returns the first position left over.
template <size_t V, size_t kTables, class Stride>
HWY_INLINE size_t SumBlocksByRows(size_t count, const uint8_t* codes,
                                  const float* const (&tables)[kTables], float (&sums)[kTables],
                                  Stride stride) {
  LaneAccumulators<V, kTables, Fetch::kSingleLoads> acc;
  size_t j = 0;
  for (; j + V <= count; j += V) {
    acc.AddRows(tables, static_cast<Index>(j) * stride, stride, codes + j,
                std::make_index_sequence<kTables>());
  }
  acc.Finish(sums);
  return j;
}

// sums[t] = the sum over positions j < count of tables[t][index_j]: whole
// V-lane blocks into lane accumulators and their lane sum, then the rest
// one at a time in order.
template <size_t V, size_t kTables, class Indices>
HWY_INLINE void SumCodes(size_t count, const Indices& indices,
                         const float* const (&tables)[kTables], float (&sums)[kTables]) {
  size_t j = 0;
  for (size_t t = 0; t < kTables; ++t) sums[t] = 0.0f;
  if constexpr (Indices::kFetch == Fetch::kSingleLoads && Indices::kScalarLanes) {
    // 256 clusters, the common case, as a constant: each lane's row offset
    // then folds into its load's displacement.
    if (count >= V && indices.row_stride == kClustersOfByteCodes) {
      j = SumBlocksByRows<V>(count, indices.codes, tables, sums,
                             std::integral_constant<Index, kClustersOfByteCodes>());
    } else if (count >= V) {
      j = SumBlocksByRows<V>(count, indices.codes, tables, sums,
                             static_cast<Index>(indices.row_stride));
    }
  } else if (count >= V) {
    using Acc = LaneAccumulators<V, kTables, Indices::kFetch>;
    const typename Acc::DI di;
    Acc acc;
    auto rows = LaneRows(di, indices.row_stride);
    // int32 lanes: the gather's index width (see pq_index-inl.h).
    const auto block_step =
        hn::Set(di, static_cast<int32_t>(static_cast<Index>(V) * indices.row_stride));
    for (; j + V <= count; j += V) {
      acc.Add(tables, indices.Block(di, rows, j));
      rows = hn::Add(rows, block_step);
    }
    acc.Finish(sums);
  }
  for (; j < count; ++j) {
    const Index index = indices.At(j);
    for (size_t t = 0; t < kTables; ++t) sums[t] += tables[t][index];
  }
}

// One table: the block width V follows the code length, so that short codes
// still sum in lanes.
template <class Indices>
HWY_INLINE float SumCodesOneTable(const float* table, size_t count, const Indices& indices) {
  const float* const tables[1] = {table};
  float sums[1];
  WithBlockWidthFor(
      count, [&](auto width) { SumCodes<decltype(width)::value>(count, indices, tables, sums); });
  return sums[0];
}

// A code of kCount positions against a 256-cluster table, straight through
// with every offset a constant: the order of SumCodes (lane l adds the
// entries of positions l, V + l, ... from +0.0, the lane sum, then the rest
// one at a time), without its loops and tests, which at these lengths cost
// more than the look-ups (on Zen 3, M = 8 went from 9.8 to 6.1 ns a call).
template <size_t kCount, size_t V, size_t... kLane>
HWY_INLINE float SumShortCodeOf256(const float* table, const uint8_t* codes,
                                   std::index_sequence<kLane...>) {
  constexpr ptrdiff_t kRow = kClustersOfByteCodes;
  constexpr size_t kBlocks = kCount / V;
  // The code bytes eight to a 64-bit load where eight remain: shifts on the
  // integer ports take the place of half the loads, which bind here.
  uint32_t byte[kCount];
  size_t j = 0;
  for (; j + 8 <= kCount; j += 8) {
    uint64_t word;
    memcpy(&word, codes + j, sizeof(word));
    for (size_t k = 0; k < 8; ++k, word >>= 8) byte[j + k] = static_cast<uint8_t>(word);
  }
  for (; j < kCount; ++j) byte[j] = codes[j];
  const auto entry = [&](size_t j) { return table[static_cast<ptrdiff_t>(j) * kRow + byte[j]]; };
  float sum = 0.0f;
  if constexpr (kBlocks > 0) {
    // The lanes start at the first block's entries, not at +0.0 plus them,
    // and the lane sum gets the +0.0 once instead: the same bits for V - 1
    // adds fewer, which bind at these lengths. The two differ only in the
    // sign of a zero. A sum with a lane started at +0.0 in it is never -0.0
    // (x + y is -0.0 only for two -0.0), so the fixed order's lane sum is
    // never -0.0, and the other's is -0.0 only where the fixed order's is
    // +0.0, which adding +0.0 restores. Every other value is the same, and
    // a NaN term gives a NaN sum either way.
    float acc[V];
    ((acc[kLane] = entry(kLane)), ...);
    for (size_t b = 1; b < kBlocks; ++b) {
      (LaneAccumulators<V, 1, Fetch::kSingleLoads>::AddScalar(acc[kLane], entry(b * V + kLane)),
       ...);
    }
    sum = LaneSumOfScalars<V>(acc) + 0.0f;
  }
  for (size_t t = kBlocks * V; t < kCount; ++t) sum += entry(t);
  return sum;
}

// Codes up to this length take the straight path (one jump to the code for
// their length); longer ones the loop, where the loop's cost is small.
constexpr size_t kShortCodeMax = 32;

template <size_t kCount>
HWY_INLINE float SumShortCodeOf256Inline(const float* table, const uint8_t* codes) {
  return WithBlockWidthFor(kCount, [&](auto width) {
    constexpr size_t V = decltype(width)::value;
    return SumShortCodeOf256<kCount, V>(table, codes, std::make_index_sequence<V>());
  });
}

// Codes longer than 16 positions need more registers than the caller
// frees without a stack frame; out of line (a tail jump), they leave the
// shorter ones without one. Internal linkage: no weak copy that another
// kernel set could pick.
template <size_t kCount>
static HWY_NOINLINE float SumShortCodeOf256Outline(const float* table, const uint8_t* codes) {
  return SumShortCodeOf256Inline<kCount>(table, codes);
}

template <size_t kCount>
HWY_INLINE float SumShortCodeOf256(const float* table, const uint8_t* codes) {
  if constexpr (kCount > 16) {
    return SumShortCodeOf256Outline<kCount>(table, codes);
  } else {
    return SumShortCodeOf256Inline<kCount>(table, codes);
  }
}

// 1 <= count <= kShortCodeMax.
HWY_INLINE float SumShortCodeOf256(const float* table, const uint8_t* codes, size_t count) {
  switch (count) {
    case 1: return SumShortCodeOf256<1>(table, codes);
    case 2: return SumShortCodeOf256<2>(table, codes);
    case 3: return SumShortCodeOf256<3>(table, codes);
    case 4: return SumShortCodeOf256<4>(table, codes);
    case 5: return SumShortCodeOf256<5>(table, codes);
    case 6: return SumShortCodeOf256<6>(table, codes);
    case 7: return SumShortCodeOf256<7>(table, codes);
    case 8: return SumShortCodeOf256<8>(table, codes);
    case 9: return SumShortCodeOf256<9>(table, codes);
    case 10: return SumShortCodeOf256<10>(table, codes);
    case 11: return SumShortCodeOf256<11>(table, codes);
    case 12: return SumShortCodeOf256<12>(table, codes);
    case 13: return SumShortCodeOf256<13>(table, codes);
    case 14: return SumShortCodeOf256<14>(table, codes);
    case 15: return SumShortCodeOf256<15>(table, codes);
    case 16: return SumShortCodeOf256<16>(table, codes);
    case 17: return SumShortCodeOf256<17>(table, codes);
    case 18: return SumShortCodeOf256<18>(table, codes);
    case 19: return SumShortCodeOf256<19>(table, codes);
    case 20: return SumShortCodeOf256<20>(table, codes);
    case 21: return SumShortCodeOf256<21>(table, codes);
    case 22: return SumShortCodeOf256<22>(table, codes);
    case 23: return SumShortCodeOf256<23>(table, codes);
    case 24: return SumShortCodeOf256<24>(table, codes);
    case 25: return SumShortCodeOf256<25>(table, codes);
    case 26: return SumShortCodeOf256<26>(table, codes);
    case 27: return SumShortCodeOf256<27>(table, codes);
    case 28: return SumShortCodeOf256<28>(table, codes);
    case 29: return SumShortCodeOf256<29>(table, codes);
    case 30: return SumShortCodeOf256<30>(table, codes);
    case 31: return SumShortCodeOf256<31>(table, codes);
    case 32: return SumShortCodeOf256<32>(table, codes);
    default: return 0.0f;
  }
}
static_assert(kShortCodeMax == 32, "one case per length above");

// sqrt(p), through the math library for a negative p so that it reports the
// domain error; the hardware square root otherwise.
HWY_INLINE float SquareRoot(float p) {
  if (p < 0.0f) return sqrtf(p);
  const hn::Full32<float> d1;
  return hn::GetLane(hn::Sqrt(hn::Set(d1, p)));
}

}  // namespace pq_detail

float assemble_and_sum_f32(const float* partial_sums, int cluster_count, const unsigned char* codes,
                           int codes_offset, size_t subspace_count) {
  using namespace pq_detail;
  const uint8_t* code = codes + codes_offset;
  // An empty code wraps past the bound and takes the loop, which reads nothing.
  if (HWY_LIKELY(cluster_count == kClustersOfByteCodes)) {
    // The lengths a graph index most often uses, each behind a direct
    // branch rather than the jump table: a third indirect jump after the
    // export's two cost a quarter of the call at M = 8 (on Zen 3, one call
    // per code in cache, AVX2: 1.41 against 1.09 times FAISS's search_ip,
    // medians over 16 processes of 200 interleaved rounds).
    if (HWY_LIKELY(subspace_count == 8)) return SumShortCodeOf256<8>(partial_sums, code);
    if (HWY_LIKELY(subspace_count == 16)) return SumShortCodeOf256<16>(partial_sums, code);
    if (HWY_LIKELY(subspace_count == 32)) return SumShortCodeOf256<32>(partial_sums, code);
    if (subspace_count - 1 < kShortCodeMax) {
      return SumShortCodeOf256(partial_sums, code, subspace_count);
    }
  }
  const TableIndices indices{code, cluster_count};
  return SumCodesOneTable(partial_sums, subspace_count, indices);
}

float assemble_and_sum_pq_f32(const float* pair_partial_sums, size_t subspace_count,
                              const unsigned char* codes_a, int codes_a_offset,
                              const unsigned char* codes_b, int codes_b_offset, int cluster_count) {
  using namespace pq_detail;
  const Index triangle = Product(cluster_count, Index{cluster_count} + 1) / 2;
  const PairIndices indices{codes_a + codes_a_offset, codes_b + codes_b_offset, cluster_count,
                            static_cast<int32_t>(triangle)};
  return SumCodesOneTable(pair_partial_sums, subspace_count, indices);
}

float pq_decoded_cosine_similarity_f32(const unsigned char* codes, int codes_offset,
                                       size_t subspace_count, int cluster_count,
                                       const float* dot_partial_sums,
                                       const float* magnitude_partial_sums, float query_magnitude) {
  using namespace pq_detail;
  const TableIndices indices{codes + codes_offset, cluster_count};
  const float* const tables[2] = {dot_partial_sums, magnitude_partial_sums};
  float sums[2];
  SumCodes<kLanes>(subspace_count, indices, tables, sums);
  const float product = query_magnitude * sums[1];
  return sums[0] / SquareRoot(product);
}

#endif  // NORVANE_KERNELS_PQ_SUMS_INL_H_

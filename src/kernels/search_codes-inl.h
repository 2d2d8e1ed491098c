// SPDX-License-Identifier: Apache-2.0
// Many codes against one query: PQ code sums, decoded cosine and 8-bit NVQ
// scores, each code's result formed by the same additions in the same order
// as the single kernel of the set, so the bits are the single call's.
// Included inside a kernel set's search namespace, after <string.h>,
// <cmath>, <type_traits> and <utility>.
#ifndef NORVANE_KERNELS_SEARCH_CODES_INL_H_
#define NORVANE_KERNELS_SEARCH_CODES_INL_H_

#include "kernels/nvq_scoring-inl.h"
#include "kernels/target-inl.h"

namespace codes_detail {

// Every centroid a code byte can name: the common table shape, whose row
// offsets then fold into each load's displacement.
constexpr ptrdiff_t kByteClusters = 256;
// The L1 data cache of the processors tuned for (Zen 3 and 4).
constexpr size_t kL1Bytes = 32 * 1024;

// One scalar sum kept in a register of its own: otherwise the compiler
// assembles the lanes into vectors with inserts, which costs more than the
// loads it saves.
HWY_INLINE void AddPinned(float& sum, float x) {
  sum += x;
  asm("" : "+x"(sum));
}

// The V code bytes of one block as one word (V = 4 or 8) or two (V = 16):
// one load where V single byte loads would compete with the table loads.
template <size_t V>
struct CodeWords {
  static constexpr size_t kWords = V == 16 ? 2 : 1;
  using Word = std::conditional_t<V == 4, uint32_t, uint64_t>;
  Word words[kWords];
  // Exactly the block's bytes: one more would read past the last block.
  static_assert(sizeof(words) == V, "the words hold one block of code bytes");

  HWY_INLINE explicit CodeWords(const uint8_t* p) { memcpy(words, p, sizeof(words)); }
  template <size_t kLane>
  HWY_INLINE ptrdiff_t Byte() const {
    constexpr size_t kPerWord = sizeof(Word);
    return static_cast<ptrdiff_t>((words[kLane / kPerWord] >> (8 * (kLane % kPerWord))) & 0xFFu);
  }
};

// The V code bytes of one block read one by one, each straight into its
// look-up's address: one load more per look-up than CodeWords, but no
// shifts, which pays where the look-ups wait on L2 and fewer operations
// let more of them be in flight.
template <size_t V>
struct CodeBytes {
  const uint8_t* p;
  HWY_INLINE explicit CodeBytes(const uint8_t* code) : p(code) {}
  template <size_t kLane>
  HWY_INLINE ptrdiff_t Byte() const {
    return p[kLane];
  }
};

// Per-lane sums over whole V-position blocks of kTables tables read at the
// same indices: lane l adds the entry of position j + l of every block, in
// block order, from +0.0, as the single code sum's lanes do.
template <size_t V, size_t kTables>
struct LaneSums {
  float acc[kTables][V] = {};

  template <size_t kT, class Stride, class Code, size_t... kLane>
  HWY_INLINE void AddOne(const float* table, ptrdiff_t row, Stride stride, const Code& code,
                         std::index_sequence<kLane...>) {
    (AddPinned(acc[kT][kLane],
               table[row + static_cast<ptrdiff_t>(kLane) * stride + code.template Byte<kLane>()]),
     ...);
  }
  template <class Stride, size_t... kT, template <size_t> class Reader = CodeWords>
  HWY_INLINE void Add(const float* const (&tables)[kTables], ptrdiff_t row, Stride stride,
                      const uint8_t* code, std::index_sequence<kT...>, Reader<V>* = nullptr) {
    const Reader<V> words(code);
    (AddOne<kT>(tables[kT], row, stride, words, std::make_index_sequence<V>()), ...);
  }
  HWY_INLINE void Finish(float (&sums)[kTables]) const {
    for (size_t t = 0; t < kTables; ++t) sums[t] = LaneSumOfScalars<V>(acc[t]);
  }
};

// sums[t] = the sum over positions j < count of tables[t][j * stride +
// code[j]], exactly as the single kernel forms it: whole V-position blocks
// into lane sums and their lane sum (+0.0 without a block), then the
// remaining positions one at a time in order. Count may be a constant, so
// that the common code lengths unroll completely.
template <size_t V, size_t kTables, class Count, class Stride,
          template <size_t> class Reader = CodeWords>
HWY_INLINE void SumCode(const float* const (&tables)[kTables], Stride stride, const uint8_t* code,
                        Count count, float (&sums)[kTables], Reader<V>* reader = nullptr) {
  const size_t n = count;
  const size_t whole = n / V * V;
  for (size_t t = 0; t < kTables; ++t) sums[t] = 0.0f;
  if (whole != 0) {
    LaneSums<V, kTables> lanes;
    for (size_t j = 0; j < whole; j += V) {
      lanes.Add(tables, static_cast<ptrdiff_t>(j) * stride, stride, code + j,
                std::make_index_sequence<kTables>(), reader);
    }
    lanes.Finish(sums);
  }
  for (size_t j = whole; j < n; ++j) {
    const ptrdiff_t index = static_cast<ptrdiff_t>(j) * stride + code[j];
    for (size_t t = 0; t < kTables; ++t) sums[t] += tables[t][index];
  }
}

// SumCode for kCodes codes of one table at once, their blocks interleaved:
// kCodes * V sums in flight where one code alone has too few to cover the
// latency of its look-ups.
template <size_t V, size_t kCodes, class Count, class Stride,
          template <size_t> class Reader = CodeWords>
HWY_INLINE void SumCodesTogether(const float* const (&tables)[1], Stride stride,
                                 const uint8_t* const (&code)[kCodes], Count count,
                                 float (&sums)[kCodes][1], Reader<V>* reader = nullptr) {
  const size_t n = count;
  const size_t whole = n / V * V;
  for (size_t k = 0; k < kCodes; ++k) sums[k][0] = 0.0f;
  if (whole != 0) {
    LaneSums<V, 1> lanes[kCodes];
    for (size_t j = 0; j < whole; j += V) {
      for (size_t k = 0; k < kCodes; ++k) {
        lanes[k].Add(tables, static_cast<ptrdiff_t>(j) * stride, stride, code[k] + j,
                     std::make_index_sequence<1>(), reader);
      }
    }
    for (size_t k = 0; k < kCodes; ++k) lanes[k].Finish(sums[k]);
  }
  for (size_t k = 0; k < kCodes; ++k) {
    for (size_t j = whole; j < n; ++j) {
      sums[k][0] += tables[0][static_cast<ptrdiff_t>(j) * stride + code[k][j]];
    }
  }
}

// How many codes the walk takes at once where the table outgrows L1: with
// 4-lane blocks, two, so that 8 sums are in flight as with 8-lane blocks.
// Measured on Zen 3 (100 000 streamed codes, 256 clusters, M = 64, before
// that length took the quarters below; both forms interleaved in one
// process): SSE42 two codes 0.89-0.92x FAISS search_ip against one code's
// 0.98-1.04x; three codes no better than two; two 8-lane codes (AVX2) level
// with one. The walk still serves other cluster counts and lengths.
template <size_t V>
constexpr size_t CodesTogetherOutOfL1() {
  return V < 8 ? 8 / V : 1;
}

// Where code i starts: i code_stride bytes in, or at the i-th listed id.
struct StridedCodes {
  const uint8_t* base;
  size_t stride;
  HWY_INLINE const uint8_t* operator()(size_t i) const { return base + i * stride; }
};
struct ListedCodes {
  const uint8_t* base;
  size_t stride;
  const int64_t* ids;
  HWY_INLINE const uint8_t* operator()(size_t i) const {
    return base + static_cast<size_t>(ids[i]) * stride;
  }
};

// finish(i, sums) for every code i, with V, the stride and (for the common
// lengths) the count fixed once per call rather than once per code.
template <size_t V, size_t kTables, class Count, class Stride, class Codes, class Finish>
HWY_INLINE void SumCodesWith(const float* const (&tables)[kTables], Stride stride,
                             const Codes& codes, Count subspaces, size_t count, Finish finish) {
  const size_t table_bytes =
      static_cast<size_t>(subspaces) * static_cast<size_t>(stride) * sizeof(float) * kTables;
  if (table_bytes > kL1Bytes) {
    constexpr size_t kTogether = CodesTogetherOutOfL1<V>();
    size_t i = 0;
    if constexpr (kTables == 1 && kTogether > 1) {
      for (; i + kTogether <= count; i += kTogether) {
        const uint8_t* code[kTogether];
        for (size_t k = 0; k < kTogether; ++k) code[k] = codes(i + k);
        float sums[kTogether][1];
        SumCodesTogether<V>(tables, stride, code, subspaces, sums,
                            static_cast<CodeBytes<V>*>(nullptr));
        for (size_t k = 0; k < kTogether; ++k) finish(i + k, sums[k]);
      }
    }
    for (; i < count; ++i) {
      float sums[kTables];
      SumCode<V>(tables, stride, codes(i), subspaces, sums, static_cast<CodeBytes<V>*>(nullptr));
      finish(i, sums);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    float sums[kTables];
    SumCode<V>(tables, stride, codes(i), subspaces, sums);
    finish(i, sums);
  }
}

template <size_t V, size_t kTables, class Count, class Codes, class Finish>
HWY_INLINE void SumCodesOfStride(const float* const (&tables)[kTables], int32_t cluster_count,
                                 const Codes& codes, Count subspaces, size_t count, Finish finish) {
  if (cluster_count == kByteClusters) {
    SumCodesWith<V>(tables, std::integral_constant<ptrdiff_t, kByteClusters>(), codes, subspaces,
                    count, finish);
  } else {
    SumCodesWith<V>(tables, static_cast<ptrdiff_t>(cluster_count), codes, subspaces, count, finish);
  }
}

// Code lengths common enough to get a fully unrolled loop of their own,
// each only with the block width it runs at (the choice itself is made by
// the caller; this only saves code).
template <size_t kLength>
constexpr bool RunsAtWidth(size_t v, bool full_width) {
  return full_width ? v == kLanes
                    : v == (kLength <= 4                 ? 4
                            : kLength <= 8 && kLanes > 8 ? 8
                                                         : kLanes);
}

template <size_t V, bool kFullWidth, size_t kLength, size_t kTables, class Codes, class Finish>
HWY_INLINE bool TryLength(const float* const (&tables)[kTables], int32_t cluster_count,
                          const Codes& codes, size_t subspaces, size_t count, Finish& finish) {
  if constexpr (RunsAtWidth<kLength>(V, kFullWidth)) {
    if (subspaces != kLength) return false;
    SumCodesOfStride<V>(tables, cluster_count, codes, std::integral_constant<size_t, kLength>(),
                        count, finish);
    return true;
  }
  return false;
}

template <size_t V, bool kFullWidth, size_t kTables, class Codes, class Finish, size_t... kCommon>
HWY_INLINE bool SumCommonLength(const float* const (&tables)[kTables], int32_t cluster_count,
                                const Codes& codes, size_t subspaces, size_t count, Finish& finish,
                                std::index_sequence<kCommon...>) {
  return (
      TryLength<V, kFullWidth, kCommon>(tables, cluster_count, codes, subspaces, count, finish) ||
      ...);
}

// ---- Codes whose table outgrows L1 -------------------------------------------
// The lanes of a code are independent sums, each in block order, so a tile
// of codes can take the table in slices of rows: every code of the tile
// carries its lanes through slice 1, then slice 2, and so on, and each
// lane still adds the same entries in the same order from +0.0. A slice
// stays in L1 while the whole tile reads it, where one code at a time
// waits on L2 for most of its look-ups once the table is larger than L1.
// The tile's code bytes are first copied slice by slice, so that a slice
// reads its bytes from one short run and not from a line of every code.
//
// Measured on an AMD EPYC (Zen 3: 32 KiB L1, 512 KiB L2; SSE42 and AVX2),
// 100 000 streamed codes, 256 clusters, ns per code against FAISS
// search_ip in the same run: slices of 32 rows for tiles of 256 codes,
// 0.62-0.65x at M = 192 and 0.76-0.78x at M = 96, where one code at a time
// took 0.98-1.07x. At M = 64, a table only twice L1, the slices gave
// 0.99-1.12x against that walk's 1.07-1.15x, within the noise, so M <= 64
// keeps the walk; measured again crosswise in one process (one set sliced,
// the other walking), 0.97-1.04x against 0.99-1.04x. Slices of 16 and 24
// rows and tiles of 128 and 512 codes were slower (16 rows for 64-code
// tiles at M = 64: 1.12-1.13x against the walk's 0.96-0.97x); lanes
// carried in vectors built by inserts or by gathers took 1.1-1.4x the
// scalar lanes; without fetching the next tile's codes ahead, M = 96 took
// 0.85-0.89x, and fetching the walk's codes 8 ahead changed nothing.
// Lanes across codes (a vector's worth of codes, one a lane, each lane sum
// a vector, the table walked 32 rows at a time per tile) gave no gain on
// Zen 3 against these slices in one process (SSE42 and AVX2 crosswise):
// M = 96 0.78-0.92x against 0.74-0.90x, M = 192 0.64-0.84x against
// 0.59-0.80x. Building each vector from single loads costs about twice the
// scalar lanes' look-ups even in L1, which eats the carries saved; the
// hardware gather took 1.3-1.4x the inserts.
// Lane groups (a lane's sum needs only its own rows l, V + l, ..., so a
// tile ran a few lanes at a time to their end, 16 rows a group, and no sum
// was carried) did not pay on Zen 3 either; time against the walk (M = 64)
// or the slices (above) in one process, 7-15 rounds a run: codes read
// in place, M = 64 AVX2 0.86-1.04x (the gain only in the first, noisier
// runs), SSE42 1.00-1.22x, M = 96 1.25-1.38x (a lane's bytes lie on every
// line of its code, so the tile's lines crowd the rows out of L1); code
// bytes first copied group-major (a byte shuffle and a 4 x 4 transpose, 13
// cycles a code) and each group's rows copied side by side (rows V apart
// lie 4 KiB apart, in the same sets of L1), M = 64 1.05-1.25x, M = 96
// 1.08-1.35x, M = 192 (AVX2) 1.20-1.56x. Those passes took about 0.55 ns
// a look-up with all they read in L1, twice a bare loop of the same shape;
// they needed eight sums in flight (four took twice as long). With the
// codes read in place and the rows copied, but tiles of 2048 codes, lane
// groups do pay at M = 64 and 96 (the quarters below).
constexpr size_t kSliceRows = 32;
constexpr size_t kTileCodes = 256;
// The tile's copied code bytes: a bound on the stack the walk takes.
constexpr size_t kTileCodeBytes = 32 * 1024;
// Codes longer than kSlicedAbove take the slices (at 256 clusters), up to
// the length where a tile still holds kMinTileCodes codes.
constexpr size_t kSlicedAbove = 64;
constexpr size_t kMinTileCodes = 16;
constexpr size_t kLineBytes = 64;
constexpr size_t kSlicedMax = kTileCodeBytes / kMinTileCodes;

// The lanes of the codes of a tile between slices.
template <size_t V>
struct TileLanes {
  alignas(64) float lanes[kTileCodes][V];
};

// Which part of the code a slice holds: the first slice starts the lanes
// at +0.0, a middle one carries them on, the last takes the lane sum and
// the remaining positions one at a time.
enum class SliceKind { kFirst, kMiddle, kLast };

// One slice of positions [begin, end) for the n codes of the tile, code
// c's bytes for it at bytes_of(c). kBlocks: the slice's whole blocks as a
// constant (0: as counted here).
template <size_t V, SliceKind kKind, size_t kBlocks, class BytesOf, class Finish>
HWY_INLINE void SumSliceOfTile(const float* table, size_t begin, size_t end, size_t whole, size_t n,
                               size_t first, float (*carried)[V], BytesOf& bytes_of,
                               Finish& finish) {
  const float* const slice[1] = {table + static_cast<ptrdiff_t>(begin) * kByteClusters};
  const size_t block_end = end < whole ? end : whole;
  const size_t blocks = kBlocks != 0 ? kBlocks : (block_end > begin ? (block_end - begin) / V : 0);
  for (size_t c = 0; c < n; ++c) {
    const uint8_t* code = bytes_of(c);
    LaneSums<V, 1> lanes;
    // Lane by lane through volatile: the compiler would otherwise pack the
    // lanes into one vector with a shuffle per lane, dearer than V moves.
    volatile float* carry = carried[c];
    if constexpr (kKind != SliceKind::kFirst) {
      for (size_t l = 0; l < V; ++l) lanes.acc[0][l] = carry[l];
    }
    for (size_t b = 0; b < blocks; ++b) {
      lanes.Add(slice, static_cast<ptrdiff_t>(b * V) * kByteClusters,
                std::integral_constant<ptrdiff_t, kByteClusters>(), code + b * V,
                std::make_index_sequence<1>());
    }
    if constexpr (kKind != SliceKind::kLast) {
      for (size_t l = 0; l < V; ++l) carry[l] = lanes.acc[0][l];
    } else {
      float sums[1] = {0.0f};
      if (whole != 0) lanes.Finish(sums);
      for (size_t j = block_end > begin ? block_end : begin; j < end; ++j) {
        sums[0] += table[static_cast<ptrdiff_t>(j) * kByteClusters + code[j - begin]];
      }
      finish(first + c, sums);
    }
  }
}

// Every code's sum, tile by tile and slice by slice; 256 clusters, and
// more than kSliceRows positions, so that the first slice is whole and not
// the last.
template <size_t V, class Codes, class Finish>
HWY_INLINE void SumCodesBySlices(const float* table, const Codes& codes, size_t subspaces,
                                 size_t count, Finish finish) {
  static_assert(kSliceRows % V == 0, "slices of whole blocks");
  static_assert(kSlicedAbove >= kSliceRows, "a first slice that is not the last");
  constexpr size_t kFull = kSliceRows / V;
  TileLanes<V> tile_lanes;
  alignas(64) uint8_t bytes[kTileCodeBytes];
  const size_t tile = HWY_MIN(kTileCodes, kTileCodeBytes / subspaces);
  const size_t whole = subspaces / V * V;
  const size_t last_begin = (subspaces - 1) / kSliceRows * kSliceRows;
  const size_t last_length = subspaces - last_begin;
  for (size_t first = 0; first < count; first += tile) {
    const size_t n = HWY_MIN(tile, count - first);
    const size_t next = first + n;
    const size_t next_n = next < count ? HWY_MIN(tile, count - next) : 0;
    // The first slice reads each code in place and copies its later
    // slices, slice s of code c to bytes + s * kSliceRows * n + c * (the
    // slice's length); it also fetches the next tile's codes, which would
    // otherwise stall on memory when their copy comes with nothing to
    // overlap.
    const auto read_and_copy = [&](size_t c) {
      if (c < next_n) {
        const uint8_t* ahead = codes(next + c);
        for (size_t offset = 0; offset < subspaces; offset += kLineBytes) {
          __builtin_prefetch(ahead + offset, 0, 2);
        }
        __builtin_prefetch(ahead + subspaces - 1, 0, 2);
      }
      const uint8_t* code = codes(first + c);
      for (size_t begin = kSliceRows; begin < last_begin; begin += kSliceRows) {
        memcpy(bytes + begin * n + c * kSliceRows, code + begin, kSliceRows);
      }
      memcpy(bytes + last_begin * n + c * last_length, code + last_begin, last_length);
      return code;
    };
    SumSliceOfTile<V, SliceKind::kFirst, kFull>(table, 0, kSliceRows, whole, n, first,
                                                tile_lanes.lanes, read_and_copy, finish);
    for (size_t begin = kSliceRows; begin < last_begin; begin += kSliceRows) {
      const auto copied = [&](size_t c) { return bytes + begin * n + c * kSliceRows; };
      SumSliceOfTile<V, SliceKind::kMiddle, kFull>(table, begin, begin + kSliceRows, whole, n,
                                                   first, tile_lanes.lanes, copied, finish);
    }
    const auto copied_last = [&](size_t c) { return bytes + last_begin * n + c * last_length; };
    if (last_length == kSliceRows && subspaces == whole) {
      SumSliceOfTile<V, SliceKind::kLast, kFull>(table, last_begin, subspaces, whole, n, first,
                                                 tile_lanes.lanes, copied_last, finish);
    } else {
      SumSliceOfTile<V, SliceKind::kLast, 0>(table, last_begin, subspaces, whole, n, first,
                                             tile_lanes.lanes, copied_last, finish);
    }
  }
}

// ---- Lane groups ---------------------------------------------------------
// A lane's sum needs only its own rows l, V + l, ..., and the lane sum
// pairs lane k with k + 4, k + 8 and k + 12 first (its quarter sum q_k),
// then (q0 + q3) + (q1 + q2). So a tile runs the quarters one at a time
// to their end, in the order 0, 3, 1, 2, keeping per code at most two
// partial floats between them, never a lane. A quarter's rows are copied
// side by side first: in place they lie 4 KiB multiples apart and share
// the same few sets of L1.
constexpr size_t kQuarters = 4;
constexpr size_t kQuarterOrder[kQuarters] = {0, 3, 1, 2};
constexpr size_t kGroupTileCodes = 2048;
// Sums in flight: fewer leave the look-ups' latency uncovered.
constexpr size_t kGroupSumsInFlight = 8;

// What a code keeps between quarters.
struct QuarterPartials {
  alignas(64) float first[kGroupTileCodes];   // q0, then q0 + q3
  alignas(64) float second[kGroupTileCodes];  // q1
};

// q_k of kCodes codes from the tile's copied rows, the quarter's lanes each
// from +0.0 in block order, then pairs as LaneSumOfScalars pairs them.
template <size_t V, size_t kLength, size_t kQuarter, size_t kCodes, size_t... kIn>
HWY_INLINE void QuarterSums(const float* rows, const uint8_t* const (&code)[kCodes],
                            float (&q)[kCodes], std::index_sequence<kIn...>) {
  constexpr size_t kPer = sizeof...(kIn);
  float acc[kCodes][kPer] = {};
  // Unrolled, so that each row's offset folds into its load.
#pragma GCC unroll 16
  for (size_t b = 0; b < kLength / V; ++b) {
    for (size_t k = 0; k < kCodes; ++k) {
      const CodeBytes<V> bytes(code[k] + b * V);
      (AddPinned(acc[k][kIn], rows[static_cast<ptrdiff_t>(b * kPer + kIn) * kByteClusters +
                                   bytes.template Byte<kQuarter + kQuarters * kIn>()]),
       ...);
    }
  }
  for (size_t k = 0; k < kCodes; ++k) {
    if constexpr (kPer == 1) {
      q[k] = acc[k][0];
    } else if constexpr (kPer == 2) {
      q[k] = acc[k][0] + acc[k][1];
    } else {
      q[k] = (acc[k][0] + acc[k][1]) + (acc[k][2] + acc[k][3]);
    }
  }
}

// Step kStep of the quarter order for kCodes codes from code index c of the
// tile: q0 and q1 kept, q3 added to q0, q2 closing the sum.
template <size_t V, size_t kLength, size_t kStep, size_t kCodes, class Codes, class Finish>
HWY_INLINE void QuarterStep(const float* rows, const Codes& codes, size_t first, size_t c,
                            size_t next_n, size_t next, QuarterPartials& partials, Finish& finish) {
  const uint8_t* code[kCodes];
  for (size_t k = 0; k < kCodes; ++k) code[k] = codes(first + c + k);
  if constexpr (kStep == kQuarters - 1) {
    // The next tile's lines, while the last quarter still has work to hide
    // their fetch behind.
    for (size_t k = 0; k < kCodes; ++k) {
      if (c + k < next_n) {
        const uint8_t* ahead = codes(next + c + k);
        __builtin_prefetch(ahead, 0, 2);
        __builtin_prefetch(ahead + kLength - 1, 0, 2);
      }
    }
  }
  float q[kCodes];
  QuarterSums<V, kLength, kQuarterOrder[kStep], kCodes>(rows, code, q,
                                                        std::make_index_sequence<V / kQuarters>());
  for (size_t k = 0; k < kCodes; ++k) {
    float& kept_first = partials.first[c + k];
    float& kept_second = partials.second[c + k];
    if constexpr (kStep == 0) {
      kept_first = q[k];
    } else if constexpr (kStep == 1) {
      kept_first = kept_first + q[k];
    } else if constexpr (kStep == 2) {
      kept_second = q[k];
    } else {
      const float sums[1] = {kept_first + (kept_second + q[k])};
      finish(first + c + k, sums);
    }
  }
}

template <size_t V, size_t kLength, size_t kStep, class Codes, class Finish>
HWY_INLINE void QuarterOfTile(const float* table, float* rows, const Codes& codes, size_t first,
                              size_t n, size_t next, size_t next_n, QuarterPartials& partials,
                              Finish& finish) {
  constexpr size_t kPer = V / kQuarters;
  constexpr size_t kQuarter = kQuarterOrder[kStep];
  constexpr size_t kRowBytes = kByteClusters * sizeof(float);
  for (size_t b = 0; b < kLength / V; ++b) {
    for (size_t i = 0; i < kPer; ++i) {
      memcpy(rows + (b * kPer + i) * kByteClusters,
             table + (b * V + kQuarter + kQuarters * i) * kByteClusters, kRowBytes);
    }
  }
  constexpr size_t kTogether = kGroupSumsInFlight / kPer;
  size_t c = 0;
  for (; c + kTogether <= n; c += kTogether) {
    QuarterStep<V, kLength, kStep, kTogether>(rows, codes, first, c, next_n, next, partials,
                                              finish);
  }
  for (; c < n; ++c) {
    QuarterStep<V, kLength, kStep, 1>(rows, codes, first, c, next_n, next, partials, finish);
  }
}

template <size_t V, size_t kLength, class Codes, class Finish, size_t... kStep>
HWY_INLINE void SumCodesByQuarters(const float* table, const Codes& codes, size_t count,
                                   Finish finish, std::index_sequence<kStep...>) {
  static_assert(kLength % V == 0, "whole blocks only: no positions left one at a time");
  alignas(64) float rows[kLength / kQuarters * kByteClusters];
  QuarterPartials partials;
  for (size_t first = 0; first < count; first += kGroupTileCodes) {
    const size_t n = HWY_MIN(kGroupTileCodes, count - first);
    const size_t next = first + n;
    const size_t next_n = next < count ? HWY_MIN(kGroupTileCodes, count - next) : 0;
    (QuarterOfTile<V, kLength, kStep>(table, rows, codes, first, n, next, next_n, partials, finish),
     ...);
  }
}

// The code lengths that take the quarters at 256 clusters, each a
// constant so that its blocks unroll. Measured on Zen 3 (100 000 streamed
// codes, in one process against the path each length took before, SSE42
// and AVX2, 11-15 rounds a run, 5 runs on two cores; a busy machine),
// medians of ns per code against FAISS search_ip: M = 64 0.73-0.91x where
// the walk took 0.90-1.17x; M = 96 0.66-0.88x where the slices took
// 0.74-0.95x (SSE42 gained least there, 0.86-0.88x against 0.90-0.91x).
// At M = 64, tiles of 256 codes took 1.04-1.06x and of 512 0.94-0.96x
// (4096 no better than 2048); 64-bit code words (AVX2) 0.78-0.91x where
// byte loads took 0.76-0.87x in the same runs; twelve sums in flight
// 0.97-1.08x on SSE42.
using QuarterLengths = std::index_sequence<64, 96>;

template <class Codes, class Finish, size_t... kLength, size_t V>
HWY_INLINE bool SumByQuartersAt(const float* table, const Codes& codes, size_t subspaces,
                                size_t count, Finish& finish, std::index_sequence<kLength...>,
                                std::integral_constant<size_t, V>) {
  return ((subspaces == kLength &&
           (SumCodesByQuarters<V, kLength>(table, codes, count, finish,
                                           std::make_index_sequence<kQuarters>()),
            true)) ||
          ...);
}

// Every code's sums with the single kernel's block width: the full width
// (decoded cosine) or the narrowest that covers the code (code sums). One
// code at a time, its lane sums in registers, except long code sums at 256
// clusters, which take the table a quarter of the lanes at a time (M = 64
// and 96) or in slices (longer; above): measured on an AMD EPYC (Zen 3,
// SSE42 and AVX2), 100 000 streamed codes, 256 clusters, one code at a
// time gave 0.65-0.79x FAISS search_ip per code at M = 8-32.
template <bool kFullWidth, size_t kTables, class Codes, class Finish>
HWY_INLINE void SumAllCodes(const float* const (&tables)[kTables], int32_t cluster_count,
                            const Codes& codes, size_t subspaces, size_t count, Finish finish) {
  using Common = std::index_sequence<8, 16, 32, 64, 96, 128, 192>;
  const auto run = [&](auto width) {
    constexpr size_t V = decltype(width)::value;
    if constexpr (kTables == 1) {
      if (cluster_count == kByteClusters &&
          SumByQuartersAt(tables[0], codes, subspaces, count, finish, QuarterLengths(), width)) {
        return;
      }
      if (cluster_count == kByteClusters && subspaces > kSlicedAbove && subspaces <= kSlicedMax) {
        SumCodesBySlices<V>(tables[0], codes, subspaces, count, finish);
        return;
      }
    }
    if (!SumCommonLength<V, kFullWidth>(tables, cluster_count, codes, subspaces, count, finish,
                                        Common())) {
      SumCodesOfStride<V>(tables, cluster_count, codes, subspaces, count, finish);
    }
  };
  if constexpr (kFullWidth) {
    run(std::integral_constant<size_t, kLanes>());
  } else {
    WithBlockWidthFor(subspaces, run);
  }
}

// sqrt(p), through the math library for a negative p so that it reports the
// domain error; the hardware square root otherwise, as the single kernel.
HWY_INLINE float SquareRoot(float p) {
  if (p < 0.0f) return sqrtf(p);
  const hn::Full32<float> d1;
  return hn::GetLane(hn::Sqrt(hn::Set(d1, p)));
}

}  // namespace codes_detail

// Code i's sum, as assemble_and_sum_f32 gives it, for every code i that
// `codes` locates.
template <class Codes>
HWY_INLINE void AssembleAndSumRows(const float* table, int cluster_count, const Codes& codes,
                                   size_t subspace_count, size_t count, float* out) {
  const float* const tables[1] = {table};
  codes_detail::SumAllCodes<false>(tables, cluster_count, codes, subspace_count, count,
                                   [out](size_t i, const float(&sums)[1]) { out[i] = sums[0]; });
}

// out[q * out_stride + i]: code i against table q, each table over all the
// codes in turn. The look-ups bound this, not the code bytes: tiles of 16
// and 256 KiB of codes passed by every table took 1.02-1.15x the time of
// this walk (32 tables x 100 000 codes, M = 16 and 64, AVX2 and SSE42, AMD
// EPYC Zen 4), since each tile reloads every table into L1.
HWY_INLINE void AssembleAndSumCross(const float* tables, size_t table_stride, size_t table_count,
                                    int cluster_count, const uint8_t* codes, size_t code_stride,
                                    size_t subspace_count, size_t code_count, float* out,
                                    size_t out_stride) {
  const codes_detail::StridedCodes all{codes, code_stride};
  for (size_t q = 0; q < table_count; ++q) {
    AssembleAndSumRows(tables + q * table_stride, cluster_count, all, subspace_count, code_count,
                       out + q * out_stride);
  }
}

// Code i's decoded cosine, as pq_decoded_cosine_similarity_f32 gives it.
HWY_INLINE void DecodedCosineRows(const uint8_t* codes, size_t code_stride, size_t subspace_count,
                                  int cluster_count, const float* dot_table,
                                  const float* magnitude_table, float query_magnitude, size_t count,
                                  float* out) {
  const float* const tables[2] = {dot_table, magnitude_table};
  codes_detail::SumAllCodes<true>(tables, cluster_count,
                                  codes_detail::StridedCodes{codes, code_stride}, subspace_count,
                                  count, [out, query_magnitude](size_t i, const float(&sums)[2]) {
                                    const float product = query_magnitude * sums[1];
                                    out[i] = sums[0] / codes_detail::SquareRoot(product);
                                  });
}

// One row's code parameters at params + kNvqParamCount * i: growth_rate,
// midpoint, min_value, max_value.
constexpr size_t kNvqParamCount = 4;

// Row i's score against the shuffled query, as the single NVQ kernel of the
// set walks it, for every row; only the call and its dispatch are shared.
template <class Score>
HWY_INLINE void NvqRows(const float* query, const uint8_t* codes, size_t code_stride, size_t length,
                        const float* params, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) {
    const float* p = params + kNvqParamCount * i;
    const nvq_detail::CodeDecoder code(p[0], p[1], p[2], p[3]);
    Score score{query};
    nvq_detail::ScoreCodes(codes + i * code_stride, length, code.decoder, score);
    out[i] = score.total;
  }
}

#endif  // NORVANE_KERNELS_SEARCH_CODES_INL_H_

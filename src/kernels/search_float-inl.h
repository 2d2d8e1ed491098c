// SPDX-License-Identifier: Apache-2.0
// Float scores of many pairs at once with the single kernels' bits: tiles
// of queries x rows run each accumulator chain of the single kernel for
// every pair of the tile side by side, then the same combine, whole vectors,
// tail and fixed lane sum per pair. Every pair sees exactly the operations,
// in exactly the order, that dot_product_f32 / euclidean_f32 / cosine_f32
// give it; only which pair's operation runs next differs.
// Included inside a kernel set's search namespace, after
// float_similarity-inl.h.
#ifndef NORVANE_KERNELS_SEARCH_FLOAT_INL_H_
#define NORVANE_KERNELS_SEARCH_FLOAT_INL_H_

#include "kernels/float_similarity-inl.h"
#include "kernels/reduce-inl.h"
#include "kernels/target-inl.h"

namespace search_float_detail {

using V = hn::Vec<FloatTag>;
constexpr size_t N = kLanes;
constexpr size_t kChains = 4;  // ReduceWide's four accumulators
constexpr size_t kBlock = kChains * N;

template <size_t Q, size_t R>
using Acc = V[Q][R];

template <size_t Q, size_t R>
HWY_INLINE void ZeroAll(Acc<Q, R>& acc) {
  const FloatTag d;
  for (size_t q = 0; q < Q; ++q)
    for (size_t r = 0; r < R; ++r) acc[q][r] = hn::Zero(d);
}

// One step of every pair at element i, with vectors loaded by `load`.
template <size_t Q, size_t R, class Step, class Load>
HWY_INLINE void StepAll(const float* const (&a)[Q], const float* const (&b)[R], size_t i, Step step,
                        Load load, Acc<Q, R>& acc) {
  V x[Q];
  for (size_t q = 0; q < Q; ++q) x[q] = load(a[q] + i);
  for (size_t r = 0; r < R; ++r) {
    const V y = load(b[r] + i);
    for (size_t q = 0; q < Q; ++q) acc[q][r] = step(acc[q][r], x[q], y);
  }
}

// Chain kChain of ReduceWide for every pair: the vectors at kChain * N in
// each block of 4N elements below `end`. The chain that starts a cache line
// meets it first; the chain after it, whose vectors are in that line, hints
// the line of the next tile's queries in `ahead`. Without the hints the
// first chains waited on L2 at the start of every tile. On 16 lanes each
// chain has lines of its own and none hints.
constexpr size_t kChainsPerLine = 64 / (N * sizeof(float));

template <size_t kChain, size_t Q, size_t R, class Step>
HWY_INLINE void ChainPass(const float* const (&a)[Q], const float* const (&b)[R],
                          const float* const (&ahead)[Q], size_t end, Step step, Acc<Q, R>& acc) {
  const FloatTag d;
  const auto load = [d](const float* p) { return hn::LoadU(d, p); };
  ZeroAll<Q, R>(acc);
  for (size_t i = kChain * N; i < end; i += kBlock) {
    if constexpr (kChainsPerLine > 1 && kChain % kChainsPerLine == 1) {
      for (size_t q = 0; q < Q; ++q) hwy::Prefetch(ahead[q] + i - N);
    }
    StepAll<Q, R>(a, b, i, step, load, acc);
  }
}

// ReduceWide's accumulator after its whole vectors and tail, for each pair,
// starting from `s` (zero or the combined chains) at element i.
template <size_t Q, size_t R, class Step>
HWY_INLINE void WholeAndTail(const float* const (&a)[Q], const float* const (&b)[R], size_t i,
                             size_t length, Step step, Acc<Q, R>& s) {
  const FloatTag d;
  const auto load = [d](const float* p) { return hn::LoadU(d, p); };
  for (; i + N <= length; i += N) StepAll<Q, R>(a, b, i, step, load, s);
  if (i < length) {
    const size_t rest = length - i;
    const auto partial = [d, rest](const float* p) { return LoadPartial(d, p, rest); };
    StepAll<Q, R>(a, b, i, step, partial, s);
  }
}

// LaneSum of every pair's accumulator, several pairs per add.
template <size_t Q, size_t R>
HWY_INLINE void LaneSumsOfTile(const Acc<Q, R>& s, float (&out)[Q][R]) {
  float sums[Q * R];
  LaneSums<Q * R>([&s](size_t k) { return s[k / R][k % R]; }, sums);
  for (size_t q = 0; q < Q; ++q)
    for (size_t r = 0; r < R; ++r) out[q][r] = sums[q * R + r];
}

// ReduceWide for Q x R pairs (any length above the narrow path's).
template <size_t Q, size_t R, class Step>
HWY_INLINE void ReduceTile(const float* const (&a)[Q], const float* const (&b)[R],
                           const float* const (&ahead)[Q], size_t length, Step step,
                           float (&out)[Q][R]) {
  Acc<Q, R> s;
  size_t i = 0;
  if (length >= kBlock) {
    const size_t end = length - length % kBlock;
    Acc<Q, R> c12, c34, chain;
    ChainPass<0, Q, R>(a, b, ahead, end, step, c12);
    ChainPass<1, Q, R>(a, b, ahead, end, step, chain);
    for (size_t q = 0; q < Q; ++q)
      for (size_t r = 0; r < R; ++r) c12[q][r] = hn::Add(c12[q][r], chain[q][r]);
    ChainPass<2, Q, R>(a, b, ahead, end, step, c34);
    ChainPass<3, Q, R>(a, b, ahead, end, step, chain);
    for (size_t q = 0; q < Q; ++q)
      for (size_t r = 0; r < R; ++r) s[q][r] = hn::Add(c12[q][r], hn::Add(c34[q][r], chain[q][r]));
    i = end;
  } else {
    ZeroAll<Q, R>(s);
  }
  WholeAndTail<Q, R>(a, b, i, length, step, s);
  LaneSumsOfTile<Q, R>(s, out);
}

// CosineWide's dot-product accumulator (one chain) for Q x R pairs.
template <size_t Q, size_t R>
HWY_INLINE void CosineDotTile(const float* const (&a)[Q], const float* const (&b)[R], size_t length,
                              float (&out)[Q][R]) {
  Acc<Q, R> s;
  ZeroAll<Q, R>(s);
  WholeAndTail<Q, R>(a, b, 0, length, DotStep(), s);
  LaneSumsOfTile<Q, R>(s, out);
}

// CosineWide's squared norm of one vector: its own chain, the same bits
// whichever vector it is paired with.
HWY_INLINE float CosineNorm(const float* a, size_t length) {
  const float* const pa[1] = {a};
  float out[1][1];
  CosineDotTile<1, 1>(pa, pa, length, out);
  return out[0][0];
}

// Which single kernel a tile reproduces; or kDotInOrder, a dot product whose
// bits need not be the single call's, where only a bound is taken from it:
// one chain per pair in element order, as the cosine's dot. On Zen 3, AVX2,
// knn L2 through the dots at 256 x 60000 x 784 took 435-516 ms with it
// against 492-657 ms through the single dot's four chain passes (and 1954-
// 1998 against 1970-2237 at 1000 queries; SSE42 level).
enum class Metric { kDot, kL2, kCosine, kDotInOrder };

template <Metric M>
HWY_INLINE float SinglePair(const float* a, const float* b, size_t length) {
  if constexpr (M == Metric::kDot || M == Metric::kDotInOrder) {
    return dot_product_f32(a, 0, b, 0, length);
  }
  if constexpr (M == Metric::kL2) return euclidean_f32(a, 0, b, 0, length);
  return cosine_f32(a, 0, b, 0, length);
}

// Lengths the single kernels take through the wide path: the tiles only
// reproduce that one.
HWY_INLINE bool TakesWidePath(size_t length) { return length > kNarrowMax; }

// Q x R scores of one tile into out[q][r]. `ahead` are the queries of the
// tile to come, `a_norms` / `b_norms` the cosine norms of the tile's vectors
// (unused otherwise).
template <Metric M, size_t Q, size_t R>
HWY_INLINE void ScoreTile(const float* const (&a)[Q], const float* const (&b)[R],
                          const float* const (&ahead)[Q], size_t length, const float* a_norms,
                          const float* b_norms, float (&out)[Q][R]) {
  if constexpr (M == Metric::kDot) {
    ReduceTile<Q, R>(a, b, ahead, length, DotStep(), out);
  } else if constexpr (M == Metric::kL2) {
    ReduceTile<Q, R>(a, b, ahead, length, SquaredDistanceStep(), out);
  } else {
    (void)ahead;  // one pass in order, which the hardware prefetcher follows
    CosineDotTile<Q, R>(a, b, length, out);
    if constexpr (M == Metric::kCosine) {
      for (size_t q = 0; q < Q; ++q)
        for (size_t r = 0; r < R; ++r)
          out[q][r] = similarity_detail::CosineFromSums(out[q][r], a_norms[q], b_norms[r]);
    }
  }
}

// `count` vectors from `first` at `stride`, as the T pointers of a tile
// starting at vector `at`: past the end the last vector repeats (its scores
// are computed and dropped), so a clipped tile reads nothing outside.
template <size_t T>
HWY_INLINE void TilePointers(const float* first, size_t stride, size_t at, size_t count,
                             const float* (&p)[T]) {
  for (size_t t = 0; t < T; ++t) p[t] = first + (at + t < count ? at + t : count - 1) * stride;
}

// Queries x rows per tile, measured per set on Zen 3 (cross of 256 x 20000
// rows x 784 and 78..81 x 3000 x 784, shapes 2..4 x 3..6, interleaved): on
// AVX2 dot and cosine 3 x 4 (2 x 6 and 4 x 3 slower), L2, which needs a
// register more for the difference, 2 x 5 (a twelfth less time than 2 x 4,
// level with 2 x 6, whose packed rows would not fit the stack block); on
// SSE42, whose separate multiply needs a register of its own, dot and cosine
// 2 x 5 (a sixth less time than 3 x 4, which reloaded a query vector per
// row), L2 3 x 3 (level with 2 x 5 and 2 x 6); 4 x 4 on AVX3 (32 registers;
// not measured here).
template <Metric M>
struct TileShape {
  static constexpr bool kL2 = M == Metric::kL2;
  static constexpr size_t kQueries = N == 16 ? 4 : N == 8 ? (kL2 ? 2 : 3) : (kL2 ? 3 : 2);
  static constexpr size_t kRows = N == 16 ? 4 : N == 8 ? (kL2 ? 5 : 4) : (kL2 ? 3 : 5);
};

// Rows per tile of a lone query's cosine (measured below).
constexpr size_t kLoneQueryRows = 8;

// A lone query is a scan of rows from memory. On 16 lanes the four zmm
// chains run ahead of the hardware prefetcher; one load per line of the row,
// in order, first brings it in at the read loop's pace. Narrower sets do
// without (measured on Zen 4, AVX2 at the read loop's rate; on Zen 3
// touching first took SSE42's 1 M x 768 scan from 10.2-10.8 down to 8.3-8.8
// GB/s, and whole rows hinted 2 to 8 ahead changed nothing; SSE42 takes
// hints per line instead, below).
constexpr bool kTouchRowsFirst = N == 16;
constexpr size_t kLineFloats = 64 / sizeof(float);

// A hint for each line of the block of 4N elements at p.
HWY_INLINE void HintBlockLines(const float* p) {
  for (size_t line = 0; line < kBlock; line += kLineFloats) hwy::Prefetch(p + line);
}

HWY_INLINE void TouchInOrder(const float* row, size_t length) {
  const FloatTag d;
  auto seen = hn::Zero(d);
  size_t i = 0;
  for (; i + N <= length; i += kLineFloats) seen = hn::Add(seen, hn::LoadU(d, row + i));
  // Only the loads matter; the sum must merely look used.
  const float kept = hn::GetLane(seen);
  __asm__ volatile("" : : "x"(kept));
}

// How far ahead of each block a lone query's scan hints the rows, in bytes
// (0: no hints). SSE42's scan, twice AVX2's instructions per line, keeps
// fewer lines in flight than the hardware prefetcher needs; a hint per line
// 2 KB ahead fills the gap. Measured on Zen 3, 1 M x 768 from memory, min
// time over the read loop's, 12 interleaved rounds, three processes: SSE42
// dot 0.94-1.00 and L2 0.86-1.00 hinted, 1.08-1.26 unhinted; 768 to 3072
// bytes ahead were alike. AVX2 does better without (0.93-1.02; hints 2 and
// 4 KB ahead took it to 1.10-1.23).
constexpr size_t kLoneQueryAheadBytes = N == 4 ? 2048 : 0;

// Per block of a row, a hint for each of its lines kLoneQueryAheadBytes
// further on in the scan.
class HintAhead {
 public:
  static constexpr size_t kAheadFloats = kLoneQueryAheadBytes / sizeof(float);
  explicit HintAhead(const float* row) : ahead_(row + kAheadFloats) {}
  HWY_INLINE void operator()(size_t i) const { HintBlockLines(ahead_ + i); }

 private:
  const float* ahead_;
};

// Dot products or squared distances of one query against every row, each
// row walked in order by the single kernel's own loop. Rows whose hints
// would reach past the last row's end go without, so that every hint lies
// between the first row's start and the last row's end (in the gap between
// two rows where the stride exceeds the length: a hint reads nothing the
// results see and never faults) and the hinted loop needs no test.
template <Metric M, class Emit>
HWY_INLINE void LoneQueryReduce(const float* query, const float* rows, size_t row_stride,
                                size_t row_count, size_t length, Emit emit) {
  using Step = std::conditional_t<M == Metric::kL2, SquaredDistanceStep, DotStep>;
  const size_t span = (row_count - 1) * row_stride + length;
  for (size_t r = 0; r < row_count; ++r) {
    const size_t at = r * row_stride;
    const float* b = rows + at;
    if constexpr (kTouchRowsFirst) TouchInOrder(b, length);
    if (kLoneQueryAheadBytes != 0 && at + length + HintAhead::kAheadFloats <= span) {
      emit(r, ReduceWide(query, b, length, Step(), HintAhead(b)));
    } else {
      emit(r, ReduceWide(query, b, length, Step()));
    }
  }
}

// The hints of a lone query's cosine tile: the lines of the next tile's
// rows at the offsets this tile is reading, when that tile is a whole one.
template <size_t R>
class NextTileHints {
 public:
  NextTileHints(const float* const (&rows)[R], size_t row_stride, bool on) : on_(on) {
    for (size_t r = 0; r < R; ++r) next_[r] = on ? rows[r] + R * row_stride : rows[r];
  }
  HWY_INLINE void operator()(size_t i) const {
    if (!on_) return;
    for (size_t r = 0; r < R; ++r) HintBlockLines(next_[r] + i);
  }

 private:
  const float* next_[R];
  bool on_;
};

// CosineWide's a.b and b.b sums of the query against each of R rows, in
// one pass: the same steps in the same order per row, the rows side by side.
template <size_t R, class Hints>
HWY_INLINE void CosineRowSums(const float* query, const float* const (&b)[R], size_t length,
                              const Hints& hints, float (&dots)[R], float (&norms)[R]) {
  const FloatTag d;
  V ab[R], bb[R];
  for (size_t r = 0; r < R; ++r) ab[r] = bb[r] = hn::Zero(d);
  const auto step = [&](size_t i, auto load) {
    const V x = load(query + i);
    for (size_t r = 0; r < R; ++r) {
      const V y = load(b[r] + i);
      ab[r] = MulAcc(x, y, ab[r]);
      bb[r] = MulAcc(y, y, bb[r]);
    }
  };
  const auto whole = [d](const float* p) { return hn::LoadU(d, p); };
  size_t i = 0;
  for (; i + kBlock <= length; i += kBlock) {
    hints(i);
    for (size_t k = 0; k < kBlock; k += N) step(i + k, whole);
  }
  for (; i + N <= length; i += N) step(i, whole);
  if (i < length) {
    const size_t rest = length - i;
    step(i, [d, rest](const float* p) { return LoadPartial(d, p, rest); });
  }
  float sums[2 * R];
  LaneSums<2 * R>([&ab, &bb](size_t k) { return k < R ? ab[k] : bb[k - R]; }, sums);
  for (size_t r = 0; r < R; ++r) {
    dots[r] = sums[r];
    norms[r] = sums[R + r];
  }
}

// Cosine of one query against every row, kLoneQueryRows rows per tile: one
// row's two chains alone would wait on their latency, and rows read side by
// side stream only when hinted, each tile's rows during the tile before.
// Measured on Zen 3, 1 M x 768 from memory, min time over the read loop's,
// 10 interleaved rounds per process: 8 rows SSE42 0.91-0.98, AVX2
// 0.91-1.00; 8 unhinted 1.22 and 1.00; 4 rows 0.97-1.04 and 1.03-1.04; one
// row at a time 1.30-1.36 (1.06-1.10 hinted 2 KB ahead) and 0.98-1.04; a
// pass for the norms before the tile's, as before: 1.57-1.62 and 1.17-1.19.
template <class Emit>
HWY_INLINE void LoneQueryCosine(const float* query, const float* rows, size_t row_stride,
                                size_t row_count, size_t length, Emit emit) {
  const float query_norm = CosineNorm(query, length);
  const auto tile = [&](auto rows_in_tile, size_t r0) {
    constexpr size_t R = decltype(rows_in_tile)::value;
    const float* b[R];
    TilePointers<R>(rows, row_stride, r0, row_count, b);
    const NextTileHints<R> hints(b, row_stride, R > 1 && r0 + 2 * R <= row_count);
    float dots[R], norms[R];
    CosineRowSums<R>(query, b, length, hints, dots, norms);
    for (size_t r = 0; r < R; ++r)
      emit(r0 + r, similarity_detail::CosineFromSums(dots[r], query_norm, norms[r]));
  };
  size_t r0 = 0;
  for (; r0 + kLoneQueryRows <= row_count; r0 += kLoneQueryRows)
    tile(std::integral_constant<size_t, kLoneQueryRows>(), r0);
  for (; r0 < row_count; ++r0) tile(std::integral_constant<size_t, 1>(), r0);
}

// Queries per block: a block of this many bytes stays in L2 (Zen 3's is
// 512 KB; the rest holds the row tile passing and the next one hinted) while
// the row tiles pass, each row tile staying in L1 while the block's query
// tiles pass; the rows are read from memory once per block. On Zen 3, AVX2,
// 256 x 60000 x 784, 448 KB (2 blocks) against 256 KB (4 blocks) took 0-6 %
// off the min time of cross dot and L2 and knn L2 in seven of eight noisy
// runs; SSE42 and 1000 queries (7 blocks against 13) moved within noise.
constexpr size_t kQueryBlockBytes = 448 * 1024;
constexpr size_t kMaxQueryBlock = 240;  // a multiple of every tile's query count

// Queries per block, whole tiles: at most what fits kQueryBlockBytes, and
// the blocks of a call as even as that allows. A short last block would
// need the rows from memory as fast as its few tiles use them.
HWY_INLINE size_t BalancedQueryBlock(size_t tiled, size_t tile, size_t length) {
  const size_t fit = kQueryBlockBytes / (length * sizeof(float)) / tile * tile;
  const size_t most = fit < tile ? tile : fit > kMaxQueryBlock ? kMaxQueryBlock : fit;
  const size_t blocks = (tiled + most - 1) / most;
  const size_t tiles = tiled / tile;
  return blocks == 0 ? most : (tiles + blocks - 1) / blocks * tile;
}

// The next row tile comes from memory while this one serves its query
// block: a few of its lines are hinted before each query tile, so that the
// chain passes, whose strides the hardware prefetcher does not follow, find
// it in cache.
template <size_t R>
class RowTileWarmer {
 public:
  RowTileWarmer(const float* const (&rows)[R], size_t length, size_t query_tiles)
      : lines_per_row_((length * sizeof(float) + kLineBytes - 1) / kLineBytes),
        per_step_((R * lines_per_row_ + query_tiles - 1) / query_tiles) {
    for (size_t r = 0; r < R; ++r) rows_[r] = rows[r];
  }
  // A cursor rather than a division per line: this runs once per query tile.
  HWY_INLINE void Step() {
    for (size_t k = 0; k < per_step_ && row_ < R; ++k) {
      hwy::Prefetch(rows_[row_] + line_ * (kLineBytes / sizeof(float)));
      if (++line_ == lines_per_row_) {
        line_ = 0;
        ++row_;
      }
    }
  }

 private:
  static constexpr size_t kLineBytes = 64;
  const float* rows_[R];
  size_t lines_per_row_, per_step_, row_ = 0, line_ = 0;
};

// Row tiles are copied to an aligned stack block, each row on a cache-line
// boundary, when they fit it: callers' rows are rarely aligned, a load across
// two lines costs two, and the copy serves a whole query block. On Zen 3,
// AVX2, 256 x 20000 x 784 with rows 16 bytes off a line, it took 3 % off dot
// and more off L2 (a fifth on Zen 4). 16 KB keeps knn's stack modest.
constexpr size_t kPackFloats = 4096;

HWY_INLINE size_t PackedPitch(size_t length) {
  return (length + kLineFloats - 1) / kLineFloats * kLineFloats;
}

template <size_t R>
struct PackedRows {
  alignas(64) float data[kPackFloats];

  static bool Fits(size_t length) { return R * PackedPitch(length) <= kPackFloats; }

  // Copies exactly each row's length elements and points b at the copies.
  HWY_INLINE void Pack(size_t length, const float* (&b)[R]) {
    const size_t pitch = PackedPitch(length);
    for (size_t r = 0; r < R; ++r) {
      memcpy(data + r * pitch, b[r], length * sizeof(float));
      b[r] = data + r * pitch;
    }
  }
};

// Every pair as emit(q, r, score); for each query, its rows in order.
// Through the tiles where the single kernel runs its wide path, pair by
// pair below that.
template <Metric M, class Emit>
HWY_INLINE void ScoreAllPairs(const float* queries, size_t query_stride, size_t query_count,
                              const float* rows, size_t row_stride, size_t row_count, size_t length,
                              Emit emit) {
  if (!TakesWidePath(length)) {
    for (size_t r = 0; r < row_count; ++r)
      for (size_t q = 0; q < query_count; ++q)
        emit(q, r, SinglePair<M>(queries + q * query_stride, rows + r * row_stride, length));
    return;
  }
  if (row_count == 0) return;
  constexpr size_t Q = TileShape<M>::kQueries, R = TileShape<M>::kRows;
  static_assert(kMaxQueryBlock % Q == 0, "query blocks hold whole tiles");
  // Every query but a lone one goes through the tiles, the last tile clipped
  // (its missing queries repeat the last one, their scores dropped): a
  // clipped tile costs a tile's arithmetic, a query on its own one more
  // pass of every row from memory.
  const size_t tiled = query_count > 1 ? (query_count + Q - 1) / Q * Q : 0;
  const size_t block = BalancedQueryBlock(tiled, Q, length);
  float query_norms[kMaxQueryBlock];
  float row_norms[R];
  PackedRows<R> packed;
  const bool pack = PackedRows<R>::Fits(length);

  for (size_t qb = 0; qb < tiled; qb += block) {
    const size_t qe = qb + block < tiled ? qb + block : tiled;
    if constexpr (M == Metric::kCosine) {
      for (size_t q = qb; q < qe; ++q) {
        const size_t kept = q < query_count ? q : query_count - 1;
        query_norms[q - qb] = CosineNorm(queries + kept * query_stride, length);
      }
    }
    for (size_t r0 = 0; r0 < row_count; r0 += R) {
      const float* b[R];
      TilePointers<R>(rows, row_stride, r0, row_count, b);
      if (pack) packed.Pack(length, b);
      if constexpr (M == Metric::kCosine) {
        for (size_t r = 0; r < R; ++r) row_norms[r] = CosineNorm(b[r], length);
      }
      const size_t rn = row_count - r0 < R ? row_count - r0 : R;
      const float* next[R];
      TilePointers<R>(rows, row_stride, r0 + R < row_count ? r0 + R : r0, row_count, next);
      RowTileWarmer<R> warmer(next, length, (qe - qb) / Q);
      for (size_t q0 = qb; q0 < qe; q0 += Q) {
        warmer.Step();
        const float *a[Q], *ahead[Q];
        TilePointers<Q>(queries, query_stride, q0, query_count, a);
        // The block's first tile follows its last, for the next row tile.
        TilePointers<Q>(queries, query_stride, q0 + Q < qe ? q0 + Q : qb, query_count, ahead);
        float out[Q][R];
        ScoreTile<M, Q, R>(a, b, ahead, length, query_norms + (q0 - qb), row_norms, out);
        const size_t qn = query_count - q0 < Q ? query_count - q0 : Q;
        for (size_t q = 0; q < qn; ++q)
          for (size_t r = 0; r < rn; ++r) emit(q0 + q, r0 + r, out[q][r]);
      }
    }
  }

  // A lone query, the rows streamed past it (wide lengths only, as above).
  for (size_t q = tiled; q < query_count; ++q) {
    const auto emit_row = [&emit, q](size_t r, float score) { emit(q, r, score); };
    if constexpr (M == Metric::kCosine) {
      LoneQueryCosine(queries + q * query_stride, rows, row_stride, row_count, length, emit_row);
    } else {
      LoneQueryReduce<M>(queries + q * query_stride, rows, row_stride, row_count, length, emit_row);
    }
  }
}

}  // namespace search_float_detail

#endif  // NORVANE_KERNELS_SEARCH_FLOAT_INL_H_

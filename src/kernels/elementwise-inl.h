// SPDX-License-Identifier: Apache-2.0
// Element-wise vector operations: in-place add and subtract (vector or
// scalar operand), element-wise minimum, and the largest element.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_ELEMENTWISE_INL_H_
#define NORVANE_KERNELS_ELEMENTWISE_INL_H_

#include "kernels/target-inl.h"

namespace elementwise_detail {

// The second operand of an in-place update, `count` lanes at element i: a
// vector read alongside dst...
struct VectorOperand {
  const float* src;
  template <class D>
  HWY_INLINE hn::Vec<D> Get(D d, size_t i, size_t count) const {
    return LoadUpTo(d, src + i, count);
  }
};

// ...or one value in every lane (the broadcast is hoisted out of the loop).
struct ScalarOperand {
  float value;
  template <class D>
  HWY_INLINE hn::Vec<D> Get(D d, size_t, size_t) const {
    return hn::Set(d, value);
  }
};

// dst[at + j] <- op(dst[at + j], operand[at + j]) for j < r < N, in the
// pieces of the tail.
template <class Op, class Operand>
HWY_INLINE void UpdateTail(float* dst, size_t at, size_t r, Op op, Operand operand) {
  ForEachTailPiece(r, [&](auto piece, size_t offset, size_t count) {
    const size_t i = at + offset;
    const auto x = LoadUpTo(piece, dst + i, count);
    StoreUpTo(piece, op(x, operand.Get(piece, i, count)), dst + i, count);
  });
}

// dst[i] <- op(dst[i], operand[i]) for i < length: whole vectors, then the
// tail in pieces. Each block is read whole before it is written, and nothing
// outside dst[0 .. length) is touched. Two blocks per step: with one, the add
// loop ran up to twice as slow as its twins on an AVX-512 Zen core. Every
// branch on the way to a short tail shows in its time, so a vector shorter
// than one block goes straight there (a path of its own, with no 512-bit
// state to clear on AVX3), and at most one whole block follows the loop.
template <class Op, class Operand>
HWY_INLINE void UpdateInPlace(float* dst, size_t length, Op op, Operand operand) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  if (length < N) return UpdateTail(dst, 0, length, op, operand);
  size_t i = 0;
  for (; i + 2 * N <= length; i += 2 * N) {
    const auto r0 = op(hn::LoadU(d, dst + i), operand.Get(d, i, N));
    const auto r1 = op(hn::LoadU(d, dst + i + N), operand.Get(d, i + N, N));
    hn::StoreU(r0, d, dst + i);
    hn::StoreU(r1, d, dst + i + N);
  }
  if (i + N <= length) {
    hn::StoreU(op(hn::LoadU(d, dst + i), operand.Get(d, i, N)), d, dst + i);
    i += N;
  }
  UpdateTail(dst, i, length - i, op, operand);
}

struct AddOp {
  template <class V>
  HWY_INLINE V operator()(V x, V y) const {
    return hn::Add(x, y);
  }
};

// Always the destination's element minus the operand.
struct SubOp {
  template <class V>
  HWY_INLINE V operator()(V x, V y) const {
    return hn::Sub(x, y);
  }
};

// Min(x, y) = x < y ? x : y (minps): a NaN on either side, or two zeros,
// give the operand y.
struct MinOp {
  template <class V>
  HWY_INLINE V operator()(V x, V y) const {
    return hn::Min(x, y);
  }
};

// Max(x, y) = x > y ? x : y, the same rule as maxps in the vector part.
HWY_INLINE float ScalarMax(float x, float y) { return x > y ? x : y; }

// Up to this length the any-order maximum runs straight through, as the
// first and last few whole vectors; longer vectors take its loop.
constexpr size_t kAnyOrderShortMax = 16 * kLanes;
// From this length on the any-order loop aligns its loads (below).
constexpr size_t kAlignLoadsFrom = 128 * kLanes;

}  // namespace elementwise_detail

void add_in_place_f32(float* dst, const float* src, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, AddOp(), VectorOperand{src});
}

void add_scalar_in_place_f32(float* dst, float value, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, AddOp(), ScalarOperand{value});
}

void sub_in_place_f32(float* dst, const float* src, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, SubOp(), VectorOperand{src});
}

void sub_scalar_in_place_f32(float* dst, float value, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, SubOp(), ScalarOperand{value});
}

void min_in_place_f32(float* dst, const float* src, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, MinOp(), VectorOperand{src});
}

namespace elementwise_detail {

// m <- Max(values[i], m) for i in [from, to): the element first.
HWY_INLINE float MaxStepsFrom(const float* values, size_t from, size_t to, float m) {
  for (size_t i = from; i < to; ++i) m = ScalarMax(values[i], m);
  return m;
}

// The fixed order: one accumulator over whole blocks (the accumulator
// first), its lane maximum, then the last length mod N elements one at a
// time. length >= N.
HWY_INLINE float MaxInFixedOrder(const float* values, size_t length) {
  const FloatTag d;
  auto acc = hn::Set(d, -FLT_MAX);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    acc = hn::Max(acc, hn::LoadU(d, values + i));
  }
  return MaxStepsFrom(values, i, length, LaneMax(acc));
}

// Ties v to one register: GCC otherwise folds the load into each of its
// users and loads every vector twice, which then binds the loop.
template <class V>
HWY_INLINE void InRegister(V& v) {
  asm("" : "+v"(v.raw));
}

// Whether a maximum taken in any order has the fixed order's bits: it is
// not a zero, and the probe saw no NaN.
HWY_INLINE bool AnyOrderHolds(float max, hn::Vec<FloatTag> probe) {
  return max != 0.0f && hn::AllFalse(FloatTag(), hn::IsNaN(probe));
}

// The largest element in any order, and whether that order's bits are
// certainly those of the fixed one. Without NaN, Max is a total order on
// values, and two floats of the same nonzero value have the same bits; so
// only a NaN or a zero maximum can tell orders apart, and a probe beside
// the maxima sees every NaN. Four chains of each, fed two vectors a step,
// keep the probe's 3- or 4-cycle latency from binding. The last partial block is the
// vector that ends at `length`, overlapping elements already seen, which
// neither result minds.
// length > kAnyOrderShortMax.
HWY_INLINE bool MaxInAnyOrder(const float* values, size_t length, float* out) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  using V = hn::Vec<FloatTag>;
  V m0 = hn::Set(d, -FLT_MAX), m1 = m0, m2 = m0, m3 = m0;
  RunProbe s0, s1, s2, s3;
  // Two vectors into one pair of chains: each loaded vector feeds one
  // maximum and the probe while it is still in a register.
  const auto take_two = [d](V& m, RunProbe& s, const float* p) {
    V x = hn::LoadU(d, p), y = hn::LoadU(d, p + N);
    InRegister(x);
    InRegister(y);
    s.TakeBesideMax(m, x, y);
  };
  const auto take_one = [d](V& m, RunProbe& s, const float* p) {
    V x = hn::LoadU(d, p);
    InRegister(x);
    s.TakeOneBesideMax(m, x);
  };
  // On long vectors the loop's loads start at a vector boundary, the
  // elements before it taken by one vector at the start: a load that
  // crosses a cache line costs two, and from a 16-byte boundary every other
  // 32-byte load does (on Zen 3, AVX2, 4096 elements 16 bytes off a
  // boundary: 1.11 times the aligned call's time without this, 1.02 with).
  // Shorter ones keep whole steps from the start, which their remainder
  // tests would otherwise cost more than that.
  // A pointer, not an index from `values`: with an index that does not
  // start at zero GCC forms each load's address in its own instruction.
  const float* p = values;
  const float* const end = values + length;
  if (length >= kAlignLoadsFrom) {
    const size_t skip = (N - reinterpret_cast<uintptr_t>(values) / sizeof(float) % N) % N;
    if (skip != 0) take_one(m3, s3, values);
    p += skip;
  }
  for (; p <= end - 8 * N; p += 8 * N) {
    take_two(m0, s0, p);
    take_two(m1, s1, p + 2 * N);
    take_two(m2, s2, p + 4 * N);
    take_two(m3, s3, p + 6 * N);
  }
  // Fewer than eight whole blocks remain: up to three pairs, one block, and
  // the partial block.
  const auto left = [&p, end] { return static_cast<size_t>(end - p); };
  if (left() >= 2 * N) {
    take_two(m0, s0, p);
    p += 2 * N;
    if (left() >= 2 * N) {
      take_two(m1, s1, p);
      p += 2 * N;
      if (left() >= 2 * N) {
        take_two(m2, s2, p);
        p += 2 * N;
      }
    }
  }
  if (left() >= N) {
    take_one(m3, s3, p);
    p += N;
  }
  if (p < end) take_one(m1, s1, end - N);
  const float max = LaneMax(hn::Max(hn::Max(m0, m1), hn::Max(m2, m3)));
  *out = max;
  return AnyOrderHolds(max,
                       hn::Add(hn::Add(s0.Value(), s1.Value()), hn::Add(s2.Value(), s3.Value())));
}

// N <= length <= 16 N, with no loop: the first and the last one, two, four
// or eight whole vectors cover every element. At these lengths the loop's
// tests and the fixed order's tail cost more than the arithmetic. Up to four
// whole blocks and no partial block, the vectors come in block order with
// any repeat right after its first use, and Max(Max(a, x), x) has the
// bits of Max(a, x) (a tie or a NaN gives x both times): so the chain from
// -FLT_MAX is the fixed order itself and needs no probe. Otherwise any order,
// with the probe; false where it cannot tell.
// (Plain variables, not arrays: GCC copies an array of vectors through the
// stack, and the frame costs more than the whole call at these lengths.)
HWY_INLINE bool MaxOfOnePair(const float* values, size_t length, float* out) {
  const FloatTag d;
  const auto x = hn::LoadU(d, values), y = hn::LoadU(d, values + length - kLanes);
  *out = LaneMax(hn::Max(hn::Max(hn::Set(d, -FLT_MAX), x), y));
  if (HWY_LIKELY(length % kLanes == 0)) return true;
  return AnyOrderHolds(*out, FirstProbe(x, y));
}

HWY_INLINE bool MaxOfTwoPairs(const float* values, size_t length, float* out) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  const float* last = values + length - 2 * N;
  const auto x0 = hn::LoadU(d, values), x1 = hn::LoadU(d, values + N);
  const auto y0 = hn::LoadU(d, last), y1 = hn::LoadU(d, last + N);
  *out = LaneMax(hn::Max(hn::Max(hn::Max(hn::Max(hn::Set(d, -FLT_MAX), x0), x1), y0), y1));
  if (HWY_LIKELY(length % N == 0)) return true;
  return AnyOrderHolds(*out, NaNProbe(FirstProbe(x0, y0), x1, y1));
}

// The tree of four pairs, x_j from x and y_j from y, and its probe.
struct TreeAndProbe {
  hn::Vec<FloatTag> max, probe;
};

HWY_INLINE TreeAndProbe TreeOfFourPairs(const float* x, const float* y) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  const auto x0 = hn::LoadU(d, x), x1 = hn::LoadU(d, x + N);
  const auto x2 = hn::LoadU(d, x + 2 * N), x3 = hn::LoadU(d, x + 3 * N);
  const auto y0 = hn::LoadU(d, y), y1 = hn::LoadU(d, y + N);
  const auto y2 = hn::LoadU(d, y + 2 * N), y3 = hn::LoadU(d, y + 3 * N);
  const auto m01 = hn::Max(hn::Max(x0, y0), hn::Max(x1, y1));
  const auto m23 = hn::Max(hn::Max(x2, y2), hn::Max(x3, y3));
  const auto s01 = NaNProbe(FirstProbe(x0, y0), x1, y1);
  const auto s23 = NaNProbe(FirstProbe(x2, y2), x3, y3);
  return {hn::Max(m01, m23), hn::Add(s01, s23)};
}

// kFirst + 1 to kLast whole blocks: blocks 0 to kLast - 1 in order, each
// index past the last block read as the last block. Those repeats come right
// after the last block's first use, so this chain is the fixed order itself
// and needs no probe; and with maxps's one-cycle latency (Zen 3) such a
// chain costs less than a tree and its probe (Zen 3, 8 blocks: SSE42 at 32
// elements 0.80-1.00 of its peer's time, 0.99-1.13 with the probe; AVX2 at
// 64, 0.58-0.64 and 0.73-0.77).
template <size_t kFirst, size_t kLast>
HWY_INLINE float MaxOfWholeBlocks(const float* values, size_t length) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  const float* last = values + length - N;
  auto m = hn::Set(d, -FLT_MAX);
#pragma GCC unroll 16
  for (size_t j = 0; j <= kFirst; ++j) m = hn::Max(m, hn::LoadU(d, values + j * N));
#pragma GCC unroll 16
  for (size_t j = kFirst + 1; j < kLast; ++j) {
    m = hn::Max(m, hn::LoadU(d, HWY_MIN(values + j * N, last)));
  }
  return LaneMax(m);
}

// Five to sixteen blocks, not all whole: never the fixed order, always the
// probe. Up to eight blocks the first and last four; beyond, the first and
// last eight, each as two runs of four.
HWY_INLINE bool MaxOfFourPairs(const float* values, size_t length, float* out) {
  if (kMaxWholeBlocksAsChain && length % kLanes == 0) {
    *out = MaxOfWholeBlocks<4, 8>(values, length);
    return true;
  }
  const TreeAndProbe t = TreeOfFourPairs(values, values + length - 4 * kLanes);
  *out = LaneMax(hn::Max(t.max, hn::Set(FloatTag(), -FLT_MAX)));
  return AnyOrderHolds(*out, t.probe);
}

// Nine to sixteen blocks, not all whole (or any, where whole blocks take no
// chain): the first and last eight, each as two runs of four.
HWY_INLINE bool MaxOfEightPairs(const float* values, size_t length, float* out) {
  constexpr size_t N = kLanes;
  const float* last = values + length - 8 * N;
  const TreeAndProbe a = TreeOfFourPairs(values, last);
  const TreeAndProbe b = TreeOfFourPairs(values + 4 * N, last + 4 * N);
  *out = LaneMax(hn::Max(hn::Max(a.max, b.max), hn::Set(FloatTag(), -FLT_MAX)));
  return AnyOrderHolds(*out, hn::Add(a.probe, b.probe));
}

// Where max_f32 and its long paths start: on a code line of their own, so
// that the short paths sit at the same place in every build instead of
// wherever the code before them left them.
constexpr size_t kCodeLineBytes = 64;

// Nine to sixteen blocks, out of line, each shape in a function of its own:
// the tree of eight pairs holds more vectors than there are registers, and
// the frame its spills need would otherwise be set up on every call, the
// shortest included (Zen 3, AVX2 called directly, 16 elements: 0.50-0.58 of
// the best peer's time with both, 0.49 to 0.69 with either alone, depending
// on where the build left the entry). The chain of whole blocks needs no
// frame, and sharing the tree's cost it (Zen 3, AVX2 called directly, 128
// elements, median of 12 processes: 0.67 of the best peer's time alone,
// 0.72 beside the tree).
HWY_NOINLINE __attribute__((aligned(kCodeLineBytes))) float MaxOfNineToSixteenWholeBlocks(
    const float* values, size_t length) {
  return MaxOfWholeBlocks<8, 16>(values, length);
}

HWY_NOINLINE __attribute__((aligned(kCodeLineBytes))) float MaxOfNineToSixteenBlocks(
    const float* values, size_t length) {
  float m;
  return HWY_LIKELY(MaxOfEightPairs(values, length, &m)) ? m : MaxInFixedOrder(values, length);
}

// The long loop needs no frame either and stays in max_f32 (Zen 3, AVX2
// through the export, 256 elements: 0.93-1.00 of the best peer's time,
// 1.01-1.03 with the loop in a function of its own). Its body spans two
// code lines from a line's start and three from wherever the code before it
// ends (AVX2 called directly, 4096 elements: 0.89 of the best peer's time
// from a line's start, 1.00 from 16 or 56 bytes into one, builds that
// differed only there); and each short path, reached by a jump, moved with
// every edit elsewhere in the function (SSE42 called directly, 32 elements:
// 0.69 of its peer's time on a line's start, 0.76 48 bytes into one). So
// max_f32's loops and jump targets start on a code line; clang takes no such
// attribute.
#if defined(__clang__)
#define NORVANE_PATHS_ON_CODE_LINES
#else
#define NORVANE_PATHS_ON_CODE_LINES __attribute__((optimize("align-loops=64", "align-jumps=64")))
#endif

}  // namespace elementwise_detail

// The maximum of -FLT_MAX and every element. Which NaN or signed zero comes
// out depends on the operand order at each step, so that order is the
// definition: the accumulator first for whole blocks, the lane maximum, then
// the last length mod N elements one at a time with the element first. A
// single accumulator runs at the latency of its chain, so a faster order is
// tried first and kept where it provably gives the same bits.
__attribute__((aligned(elementwise_detail::kCodeLineBytes))) NORVANE_PATHS_ON_CODE_LINES float
max_f32(const float* values, size_t length) {
  using namespace elementwise_detail;
  constexpr size_t N = kLanes;
  static_assert(kAnyOrderShortMax == 16 * N, "eight pairs cover the longest short vector");
  // The shortest first: at 16 to 64 elements each test on the way shows in
  // the call's time.
  float m;
  bool held;
  if (length <= 2 * N) {
    // Below one whole block the accumulator is never touched, so its lane
    // maximum is -FLT_MAX: the element steps start from there.
    if (HWY_UNLIKELY(length < N)) return MaxStepsFrom(values, 0, length, -FLT_MAX);
    held = MaxOfOnePair(values, length, &m);
  } else if (length <= 4 * N) {
    held = MaxOfTwoPairs(values, length, &m);
  } else if (length <= 8 * N) {
    held = MaxOfFourPairs(values, length, &m);
  } else if (length > kAnyOrderShortMax) {
    held = MaxInAnyOrder(values, length, &m);
  } else if (kMaxWholeBlocksAsChain && length % N == 0) {
    return MaxOfNineToSixteenWholeBlocks(values, length);
  } else {
    return MaxOfNineToSixteenBlocks(values, length);
  }
  return HWY_LIKELY(held) ? m : MaxInFixedOrder(values, length);
}

#endif  // NORVANE_KERNELS_ELEMENTWISE_INL_H_

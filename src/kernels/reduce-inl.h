// SPDX-License-Identifier: Apache-2.0
// Reductions of two float vectors shared by several families: the dot
// product and squared distance (and the partial-sum tables built from them)
// must give the same bits, so they run this one code.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_REDUCE_INL_H_
#define NORVANE_KERNELS_REDUCE_INL_H_

#include "kernels/target-inl.h"

// Per-element steps on an accumulator s with x from a and y from b.
struct DotStep {
  template <class V>
  HWY_INLINE V operator()(V s, V x, V y) const {
    return MulAcc(x, y, s);
  }
};

struct SquaredDistanceStep {
  template <class V>
  HWY_INLINE V operator()(V s, V x, V y) const {
    const V diff = hn::Sub(x, y);  // always a - b
    return MulAcc(diff, diff, s);
  }
};

// Vectors of up to kNarrowMax elements as one M-lane vector, M = 4 or 8, so
// that short vectors never pay for 256- or 512-bit work. 0 <= length <= M.
template <class D, class Step>
HWY_INLINE float ReduceNarrow(D d, const float* a, const float* b, size_t length, Step step) {
  if (length == 0) return 0.0f;
  const auto x = LoadUpTo(d, a, length);
  const auto y = LoadUpTo(d, b, length);
  return LaneSum(step(hn::Zero(d), x, y));
}

// What ReduceWide does beside each block of 4N elements: nothing for the
// single kernels; a caller may hint memory ahead (the search rows do).
struct NothingPerBlock {
  HWY_INLINE void operator()(size_t /*i*/) const {}
};

// Four accumulators while 4N elements remain (two FMA ports with four-cycle
// latency need four chains in flight), then whole vectors into one, then the
// partial tail. The combination order is part of the result; per_block(i)
// runs before the block at element i and touches no result.
template <class Step, class PerBlock = NothingPerBlock>
HWY_INLINE float ReduceWide(const float* a, const float* b, size_t length, Step step,
                            PerBlock per_block = PerBlock()) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  size_t i = 0;
  auto s = hn::Zero(d);
  if (length >= 4 * N) {
    auto c1 = hn::Zero(d), c2 = hn::Zero(d), c3 = hn::Zero(d), c4 = hn::Zero(d);
    for (; i + 4 * N <= length; i += 4 * N) {
      per_block(i);
      c1 = step(c1, hn::LoadU(d, a + i), hn::LoadU(d, b + i));
      c2 = step(c2, hn::LoadU(d, a + i + N), hn::LoadU(d, b + i + N));
      c3 = step(c3, hn::LoadU(d, a + i + 2 * N), hn::LoadU(d, b + i + 2 * N));
      c4 = step(c4, hn::LoadU(d, a + i + 3 * N), hn::LoadU(d, b + i + 3 * N));
    }
    s = hn::Add(hn::Add(c1, c2), hn::Add(c3, c4));
  }
  for (; i + N <= length; i += N) {
    s = step(s, hn::LoadU(d, a + i), hn::LoadU(d, b + i));
  }
  if (i < length) {
    const size_t r = length - i;
    s = step(s, LoadPartial(d, a + i, r), LoadPartial(d, b + i, r));
  }
  return LaneSum(s);
}

template <class Step>
HWY_INLINE float ReducePair(const float* a, const float* b, size_t length, Step step) {
  return NarrowOrWide(
      length, [&](auto narrow_tag) { return ReduceNarrow(narrow_tag, a, b, length, step); },
      [&] { return ReduceWide(a, b, length, step); });
}

#endif  // NORVANE_KERNELS_REDUCE_INL_H_

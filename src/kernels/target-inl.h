// SPDX-License-Identifier: Apache-2.0
// The per-target building blocks that every kernel family uses. The three
// kernel sets differ only here and in bytes-inl.h: a family file never tests
// HWY_TARGET and never branches (if constexpr) on kFusedMulAdd, kNarrowMax
// or kHardwareGather (coverage_test checks). It may test kLanes, a plain
// number, to leave out a shape wider than one vector, and read the others
// as values where its own measured tuning depends on them, saying so.
//
// Here, at float width: the lane count; fused or separate multiply-add, for
// vectors and for one element, and the NaN probes built on it; the narrow
// path for short vectors; the bounded load and store of a partial tail and
// the tail in whole pieces; the store of a vector's first lanes; the
// fixed-order lane sum and lane maximum, also over separate scalars; the
// block width that suits a short count; whether the set has a hardware
// gather; whether, and from how many queries, knn by distance goes through
// the dot products; whether its vector instructions overwrite their first
// operand.
// In bytes-inl.h, at integer and byte width: truncation to int32 and the
// bounded byte loads and stores of the NVQ code tails.
//
// Per-family tuning that does not follow from the kernel set (which fetch
// the PQ code sums use) stays in its family, measured and said so there.
//
// Included inside the kernel-set namespace by norvane_simd_kernels.cpp, so
// that every helper here is a distinct symbol per kernel set.

#ifndef NORVANE_KERNELS_TARGET_INL_H_
#define NORVANE_KERNELS_TARGET_INL_H_

namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using Tag128 = hn::Full128<float>;
using Vec128f = hn::Vec128<float>;

// Float lanes of this kernel set: 4, 8 or 16.
constexpr size_t kLanes = hn::MaxLanes(FloatTag());

#if HWY_TARGET == HWY_SSE4
// SSE4.2 has no fused multiply-add: the product is rounded, then added.
constexpr bool kFusedMulAdd = false;
// Longest vector handled by the narrow path (none here).
constexpr size_t kNarrowMax = 0;
// Nor a hardware gather: Highway's GatherIndex is lane-by-lane loads here.
constexpr bool kHardwareGather = false;
// Its vector instructions overwrite their first operand.
constexpr bool kTwoOperandVectors = true;
#elif HWY_TARGET == HWY_AVX2
constexpr bool kFusedMulAdd = true;
constexpr size_t kNarrowMax = 4;
constexpr bool kHardwareGather = true;
constexpr bool kTwoOperandVectors = false;
#else
constexpr bool kFusedMulAdd = true;
constexpr size_t kNarrowMax = 8;
constexpr bool kHardwareGather = true;
constexpr bool kTwoOperandVectors = false;
#endif

// Whether max_f32 takes five to sixteen whole blocks as one plain chain
// rather than a tree and its NaN probe. The chain pays where maxps takes one
// cycle (Zen 3, for SSE42 and AVX2); the 16-lane set's processors take two
// to four, where a sixteen-step chain may lose to the tree, so it keeps the
// tree until the chain is measured there.
constexpr bool kMaxWholeBlocksAsChain = kLanes < 16;

// Whether knn by squared distance runs the dot-product tiles and computes
// the single distance only where a rounding bound cannot rule a pair out,
// and from how many queries: below that the distance tiles' one pass over
// the rows beats the bound's pass for the norms. Measured on Zen 3, knn L2
// k = 10 over 60000 x 784, both paths in one process, 3-6 interleaved rounds:
// SSE42 through dots 1007-1284 against 1501-1781 ms at 256 queries, level at
// 4 and 8, behind at 2 (29-38 against 27-39); AVX2 435-516 against
// 579-692 ms at 256, 79-95 against 109-116 at 32, level or behind at 16
// (42-58 against 37-58) and behind at 2 to 8. AVX3 keeps the distance
// tiles: not measured.
// The dot products come from panels of rows copied element-major, each query
// element broadcast (a matrix product's micro-kernel), where that measured
// faster than the tiles: AVX2 at 256 queries 336-534 against 405-426 ms, at
// 1000 1273-1612 against 1705-1747, level at 32; SSE42 slower (1017-1413
// against 899-1258 ms at 256).
#if HWY_TARGET == HWY_SSE4
constexpr bool kNearestThroughDots = true;
constexpr size_t kNearestThroughDotsFrom = 4;
constexpr bool kNearestThroughPanels = false;
#elif HWY_TARGET == HWY_AVX2
constexpr bool kNearestThroughDots = true;
constexpr size_t kNearestThroughDotsFrom = 32;
constexpr bool kNearestThroughPanels = true;
#else
constexpr bool kNearestThroughDots = false;
constexpr size_t kNearestThroughDotsFrom = 2;
constexpr bool kNearestThroughPanels = false;
#endif

// acc + x * y: one rounding where the kernel set fuses, two where it does not.
template <class V>
HWY_INLINE V MulAcc(V x, V y, V acc) {
  if constexpr (kFusedMulAdd) {
    return hn::MulAdd(x, y, acc);
  } else {
    return hn::Add(acc, hn::Mul(x, y));
  }
}

// The same for one element: std::fma where the set fuses.
HWY_INLINE float ScalarMulAcc(float x, float y, float acc) {
  if constexpr (kFusedMulAdd) {
    return std::fma(x, y, acc);
  } else {
    return acc + x * y;
  }
}

// A value that turns NaN, and stays NaN, once x or y is NaN. It may also
// turn NaN without one, on an infinity or on products that overflow and
// meet an infinity of the other sign, which only costs max_f32 its
// fixed-order rerun. With fused multiply-adds it is s + x * y, one operation
// per two vectors on the multiply ports beside the maxima (on Zen 3 a
// 768-element max went from 1.03 to 0.85 times Eigen's, median of 8 rounds,
// against y + x * 0 and s + t * 0). Without, one sum of all elements does it.
template <class V>
HWY_INLINE V NaNProbe(V s, V x, V y) {
  if constexpr (kFusedMulAdd) {
    return hn::MulAdd(x, y, s);
  } else {
    return hn::Add(s, hn::Add(x, y));
  }
}

// The probe's first step, over x and y alone: one operation less than
// starting NaNProbe from zero.
template <class V>
HWY_INLINE V FirstProbe(V x, V y) {
  if constexpr (kFusedMulAdd) {
    return hn::Mul(x, y);
  } else {
    return hn::Add(x, y);
  }
}

// The probe of max_f32's long loop, fed two vectors or one at a time:
// Value() turns NaN, and stays NaN, once a vector fed holds a NaN, and may
// also on an infinity. Fused, it is NaNProbe's s + x * y. Unfused, it is two
// products from zero, a * x and b * y, which stay zeros until a NaN or an
// infinity comes: one multiply per vector, on other pipes than maxps, where
// the sum's addps would share maxps's two. Zen 3, SSE42, 4096 elements: a
// bare loop of each sustains 1.8 vectors a cycle with the products and 1.0
// with the sum; the kernel took 0.50-0.63 of the single chain's time with
// the products, 0.51-0.90 (mostly 0.8) with the sum.
class RunProbe {
 public:
  using V = hn::Vec<FloatTag>;
  RunProbe() : a_(hn::Zero(FloatTag())), b_(a_) {}
  HWY_INLINE void Take(V x, V y) {
    if constexpr (kFusedMulAdd) {
      a_ = NaNProbe(a_, x, y);
    } else {
      a_ = hn::Mul(a_, x);
      b_ = hn::Mul(b_, y);
    }
  }
  HWY_INLINE void TakeOne(V x) {
    if constexpr (kFusedMulAdd) {
      a_ = NaNProbe(a_, x, hn::Zero(FloatTag()));
    } else {
      a_ = hn::Mul(a_, x);
    }
  }
  // m <- Max(m, Max(x, y)) beside Take(x, y). Where maxps overwrites its
  // first operand, the probe goes first: GCC otherwise copies x for it, four
  // moves in a loop of 31 macro-ops that the front end binds (Zen 3, SSE42,
  // 4096 elements: 0.88-0.93 of the time with the copies, one process). The
  // three-operand sets keep the maxima first, which measured 0.94 of the
  // other order's time there (AVX2, 768 to 4096 elements).
  HWY_INLINE void TakeBesideMax(V& m, V x, V y) {
    if constexpr (kTwoOperandVectors) {
      Take(x, y);
      m = hn::Max(m, hn::Max(x, y));
    } else {
      m = hn::Max(m, hn::Max(x, y));
      Take(x, y);
    }
  }
  HWY_INLINE void TakeOneBesideMax(V& m, V x) {
    if constexpr (kTwoOperandVectors) {
      TakeOne(x);
      m = hn::Max(m, x);
    } else {
      m = hn::Max(m, x);
      TakeOne(x);
    }
  }
  HWY_INLINE V Value() const {
    if constexpr (kFusedMulAdd) {
      return a_;
    } else {
      return hn::Add(a_, b_);
    }
  }

 private:
  V a_, b_;
};

// ---- Bounded loads and stores: exactly r elements, 1 <= r < lanes --------
// Lanes r and above read as +0.0; nothing at or past p[r] is touched. The
// 64-bit moves go through memcpy, which compiles to one movq and carries no
// alignment claim for the sanitizers.

HWY_INLINE Vec128f LoadTwo(const float* p) {
  uint64_t bits;
  memcpy(&bits, p, sizeof(bits));
  return Vec128f{_mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<int64_t>(bits)))};
}

HWY_INLINE void StoreTwo(Vec128f v, float* p) {
  const uint64_t bits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castps_si128(v.raw)));
  memcpy(p, &bits, sizeof(bits));
}

// r = 1: one 32-bit load; r = 2: one 64-bit load; r = 3: both, the single
// element into lane 2.
HWY_INLINE Vec128f LoadPartial(Tag128 /*d*/, const float* p, size_t r) {
  if (r == 1) return Vec128f{_mm_load_ss(p)};
  const Vec128f lo = LoadTwo(p);
  if (r == 2) return lo;
  return Vec128f{_mm_movelh_ps(lo.raw, _mm_load_ss(p + 2))};
}

HWY_INLINE void StorePartial(Tag128 /*d*/, Vec128f v, float* p, size_t r) {
  if (r == 1) {
    _mm_store_ss(p, v.raw);
    return;
  }
  StoreTwo(v, p);
  if (r == 3) _mm_store_ss(p + 2, _mm_movehl_ps(v.raw, v.raw));
}

#if HWY_TARGET <= HWY_AVX2
using Tag256 = hn::Full256<float>;
using Vec256f = hn::Vec256<float>;

#if HWY_TARGET == HWY_AVX2
// A whole 128-bit half where four elements remain, the SSE4.2 rule for the
// rest; vmaskmov would do it in one instruction but is slow on some cores.
HWY_INLINE Vec256f LoadPartial(Tag256 d, const float* p, size_t r) {
  const Tag128 d128;
  if (r < 4) return hn::ZeroExtendVector(d, LoadPartial(d128, p, r));
  const Vec128f lo = hn::LoadU(d128, p);
  const Vec128f hi = r == 4 ? hn::Zero(d128) : LoadPartial(d128, p + 4, r - 4);
  return hn::Combine(d, hi, lo);
}
#else
HWY_INLINE Vec256f LoadPartial(Tag256 d, const float* p, size_t r) {
  return hn::MaskedLoad(hn::FirstN(d, r), d, p);
}
#endif
#endif  // HWY_TARGET <= HWY_AVX2

#if HWY_TARGET <= HWY_AVX3
using Tag512 = hn::Full512<float>;
using Vec512f = hn::Vec512<float>;

// One masked load that zeroes (and never reads) the disabled lanes.
HWY_INLINE Vec512f LoadPartial(Tag512 d, const float* p, size_t r) {
  return hn::MaskedLoad(hn::FirstN(d, r), d, p);
}

#endif  // HWY_TARGET <= HWY_AVX3

// ---- The narrow path ------------------------------------------------------
// Where the kernel set has one, vectors of up to 4 elements run as one
// 128-bit vector and (on AVX3) vectors of 5 to 8 as one 256-bit vector;
// narrow(tag) gets that tag. Everything else runs wide().
template <class Narrow, class Wide>
HWY_INLINE auto NarrowOrWide(size_t length, Narrow narrow, Wide wide) {
  if constexpr (kNarrowMax >= 4) {
    if (length <= 4) return narrow(Tag128());
  }
#if HWY_TARGET <= HWY_AVX3
  if (length <= 8) return narrow(Tag256());
#endif
  return wide();
}

// ---- Bounded loads and stores, continued ----------------------------------
// A whole vector when r is the full lane count, else the bounded load.
template <class D>
HWY_INLINE hn::Vec<D> LoadUpTo(D d, const float* p, size_t r) {
  return r == hn::MaxLanes(d) ? hn::LoadU(d, p) : LoadPartial(d, p, r);
}

// The store that mirrors LoadUpTo on a tail piece (below). Pieces wider
// than 128 bits are always whole, so only 128-bit ones have a bounded store:
// no kernel writes through a masked store.
template <class D>
HWY_INLINE void StoreUpTo(D d, hn::Vec<D> v, float* p, size_t r) {
  if constexpr (hn::MaxLanes(D()) > 4) {
    hn::StoreU(v, d, p);
  } else {
    if (r == hn::MaxLanes(d)) return hn::StoreU(v, d, p);
    StorePartial(d, v, p, r);
  }
}

// The lowest 128 bits of a vector.
HWY_INLINE Vec128f Lower128(Vec128f v) { return v; }
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE Vec128f Lower128(Vec256f v) { return hn::LowerHalf(Tag128(), v); }
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE Vec128f Lower128(Vec512f v) { return Lower128(hn::LowerHalf(Tag256(), v)); }
#endif

// Lanes 0 .. kCount-1 of v to p[0 .. kCount), one store, nothing beyond.
template <size_t kCount, class V>
HWY_INLINE void StoreFirst(V v, float* p) {
  if constexpr (kCount == 1) {
    *p = hn::GetLane(v);
  } else if constexpr (kCount == 2) {
    StoreTwo(Lower128(v), p);
  } else if constexpr (kCount == 4) {
    hn::StoreU(Lower128(v), Tag128(), p);
  } else {
    // Outside the #if: on a narrower set this branch would store nothing.
    static_assert(kCount == 8 && kLanes == 16, "only 2-float centroids on AVX3");
#if HWY_TARGET <= HWY_AVX3
    hn::StoreU(hn::LowerHalf(Tag256(), v), Tag256(), p);
#endif
  }
}

// ---- A partial tail in whole pieces ---------------------------------------
// Where lanes do not interact, the r < kLanes tail elements need not share
// one vector: f(tag, offset, count) runs on pieces of 8 (AVX3 only), 4, 2
// and 1 elements, widest first, whole 256- and 128-bit vectors for the first
// two and 64- and 32-bit moves for the others. An in-place call then loads
// exactly the ranges that the call before stored, which store-to-load
// forwarding needs: masked loads and stores never forward on AMD cores (a
// 4-element add took 7.5 ns where these pieces take 3.4), and merging the
// last 3 into one vector puts two shuffles in the way.
template <size_t R, class F>
HWY_INLINE void TailPieces(F& f) {
  size_t offset = 0;
#if HWY_TARGET <= HWY_AVX3
  if constexpr ((R & 8) != 0) {
    f(Tag256(), offset, size_t{8});
    offset += 8;
  }
#endif
#if HWY_TARGET <= HWY_AVX2
  if constexpr ((R & 4) != 0) {
    f(Tag128(), offset, size_t{4});
    offset += 4;
  }
#endif
  if constexpr ((R & 2) != 0) {
    f(Tag128(), offset, size_t{2});
    offset += 2;
  }
  if constexpr ((R & 1) != 0) f(Tag128(), offset, size_t{1});
}

// One jump to a straight run of pieces per r: on a short vector a chain of
// tests costs a taken branch per missing piece, and a few of those cost
// more than the arithmetic (a 6-element add went from 5.4 to 3.7 ns on Zen 4).
template <class F>
HWY_INLINE void ForEachTailPiece(size_t r, F f) {
  switch (r) {
    // One case per r, three to a line.
    // clang-format off
#define NORVANE_TAIL_CASE(r_)                      \
  case r_:                                         \
    if constexpr (r_ < kLanes) TailPieces<r_>(f);  \
    break;
    NORVANE_TAIL_CASE(1) NORVANE_TAIL_CASE(2) NORVANE_TAIL_CASE(3)
    NORVANE_TAIL_CASE(4) NORVANE_TAIL_CASE(5) NORVANE_TAIL_CASE(6)
    NORVANE_TAIL_CASE(7) NORVANE_TAIL_CASE(8) NORVANE_TAIL_CASE(9)
    NORVANE_TAIL_CASE(10) NORVANE_TAIL_CASE(11) NORVANE_TAIL_CASE(12)
    NORVANE_TAIL_CASE(13) NORVANE_TAIL_CASE(14) NORVANE_TAIL_CASE(15)
#undef NORVANE_TAIL_CASE
    default:  // r = 0
      break;
    // clang-format on
  }
}
// A wider set would need more cases: its r >= 16 would store no tail.
static_assert(kLanes <= 16, "one case above for every r < kLanes");

// ---- Lane reductions in fixed orders ------------------------------------
// The reduction order decides the result bit for bit, so each width spells
// it out: 4 lanes (x0 + x3) + (x1 + x2); 8 lanes fold the upper half onto
// the lower first; 16 lanes fold the four quarters as (q0 + q1) + (q2 + q3).
// Highway's SumOfLanes adds in another order and cannot be used.

HWY_INLINE float LaneSum(Vec128f v) {
  const Vec128f t = hn::Add(v, hn::Shuffle0123(v));  // t0 = x0+x3, t1 = x1+x2
  return hn::GetLane(hn::Add(t, hn::Shuffle2301(t)));
}

// The lane maximum's two shuffles. Without VEX, shufps overwrites its
// operand, so each one also costs a register copy; pshufd moves the same
// lanes into a fresh register (on Zen 3, SSE42 max_f32 at 32 elements:
// 0.79-0.86 of its peer's time, against 0.93-1.00 with shufps).
#if HWY_TARGET == HWY_SSE4
HWY_INLINE Vec128f ReverseLanes(Vec128f v) {
  return Vec128f{_mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v.raw), 0x1B))};
}
HWY_INLINE Vec128f SwapLanePairs(Vec128f v) {
  return Vec128f{_mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v.raw), 0xB1))};
}
#else
HWY_INLINE Vec128f ReverseLanes(Vec128f v) { return hn::Shuffle0123(v); }
HWY_INLINE Vec128f SwapLanePairs(Vec128f v) { return hn::Shuffle2301(v); }
#endif

// Max(x, y) = x > y ? x : y, which is maxps: the second operand wins on a tie
// and on NaN, so operand order is part of the result.
HWY_INLINE float LaneMax(Vec128f v) {
  const Vec128f t = hn::Max(v, ReverseLanes(v));  // t0 = Max(x0,x3), ...
  return hn::GetLane(hn::Max(t, SwapLanePairs(t)));
}

#if HWY_TARGET <= HWY_AVX2
HWY_INLINE float LaneSum(Vec256f v) {
  const Tag128 d128;
  return LaneSum(hn::Add(hn::LowerHalf(d128, v), hn::UpperHalf(d128, v)));
}

HWY_INLINE float LaneMax(Vec256f v) {
  const Tag128 d128;
  return LaneMax(hn::Max(hn::LowerHalf(d128, v), hn::UpperHalf(d128, v)));
}
#endif

#if HWY_TARGET <= HWY_AVX3
struct Quarters {
  Vec128f q0, q1, q2, q3;  // lanes 0-3, 4-7, 8-11, 12-15
};

HWY_INLINE Quarters SplitQuarters(Vec512f v) {
  const Tag256 d256;
  const Tag128 d128;
  const Vec256f lo = hn::LowerHalf(d256, v);
  const Vec256f hi = hn::UpperHalf(d256, v);
  return {hn::LowerHalf(d128, lo), hn::UpperHalf(d128, lo), hn::LowerHalf(d128, hi),
          hn::UpperHalf(d128, hi)};
}

HWY_INLINE float LaneSum(Vec512f v) {
  const Quarters q = SplitQuarters(v);
  return LaneSum(hn::Add(hn::Add(q.q0, q.q1), hn::Add(q.q2, q.q3)));
}

// d_j = Max(Max(x_j, x_j+4), Max(x_j+12, x_j+8)): the top quarter first in the
// second pair.
HWY_INLINE float LaneMax(Vec512f v) {
  const Quarters q = SplitQuarters(v);
  return LaneMax(hn::Max(hn::Max(q.q0, q.q1), hn::Max(q.q3, q.q2)));
}
#endif

// ---- The lane sum of V separate scalars -----------------------------------
// The PQ code sums keep one scalar sum per lane in registers; adding them in
// LaneSum's order directly saves assembling a vector first. Every index is
// a constant, so that the sums never have to leave their registers.
template <size_t V>
HWY_INLINE float LaneSumOfScalars(const float (&x)[V]) {
  static_assert(V == 4 || V == 8 || V == 16, "a lane count of some kernel set");
  if constexpr (V == 4) {
    return (x[0] + x[3]) + (x[1] + x[2]);
  } else if constexpr (V == 8) {
    const float w0 = x[0] + x[4], w1 = x[1] + x[5], w2 = x[2] + x[6], w3 = x[3] + x[7];
    return (w0 + w3) + (w1 + w2);
  } else {
    const float t0 = (x[0] + x[4]) + (x[8] + x[12]), t1 = (x[1] + x[5]) + (x[9] + x[13]);
    const float t2 = (x[2] + x[6]) + (x[10] + x[14]), t3 = (x[3] + x[7]) + (x[11] + x[15]);
    return (t0 + t3) + (t1 + t2);
  }
}

// ---- The lane sums of several vectors at once ----------------------------
// out[k] = LaneSum(v(k)) for k < K, bit for bit: transposes bring the same
// lane of four vectors into one vector, so that every add pairs exactly the
// operands LaneSum pairs, for four pairs (128 bits) or eight (256 bits) per
// add instead of one. 16 lanes keep LaneSum pair by pair.

// Block b of the result holds, in lane p, (x0 + x3) + (x1 + x2) of block b
// of vector p: LaneSum's 4-lane order for four vectors at once.
template <class D, class V>
HWY_INLINE V BlockLaneSums4(D d, V v0, V v1, V v2, V v3) {
  const hn::Repartition<double, D> dd;
  const V t0 = hn::InterleaveLower(d, v0, v1);  // a0 b0 a1 b1
  const V t1 = hn::InterleaveLower(d, v2, v3);  // c0 d0 c1 d1
  const V t2 = hn::InterleaveUpper(d, v0, v1);  // a2 b2 a3 b3
  const V t3 = hn::InterleaveUpper(d, v2, v3);  // c2 d2 c3 d3
  const auto lo64 = [d, dd](V x, V y) {
    return hn::BitCast(d, hn::InterleaveLower(dd, hn::BitCast(dd, x), hn::BitCast(dd, y)));
  };
  const auto hi64 = [d, dd](V x, V y) {
    return hn::BitCast(d, hn::InterleaveUpper(dd, hn::BitCast(dd, x), hn::BitCast(dd, y)));
  };
  const V x0 = lo64(t0, t1), x1 = hi64(t0, t1);  // lane 0, lane 1 of a b c d
  const V x2 = lo64(t2, t3), x3 = hi64(t2, t3);
  return hn::Add(hn::Add(x0, x3), hn::Add(x1, x2));
}

// Four 128-bit vectors' sums into out[0..3].
HWY_INLINE void LaneSums4(Vec128f v0, Vec128f v1, Vec128f v2, Vec128f v3, float* out) {
  const Tag128 d128;
  hn::StoreU(BlockLaneSums4(d128, v0, v1, v2, v3), d128, out);
}

template <size_t K, class Get>
HWY_INLINE void LaneSums(Get v, float (&out)[K]) {
  size_t k = 0;
#if HWY_TARGET <= HWY_AVX3
  if constexpr (kLanes == 16) {
    for (; k < K; ++k) out[k] = LaneSum(v(k));
    return;
  }
#endif
#if HWY_TARGET <= HWY_AVX2
  if constexpr (kLanes == 8) {
    const Tag256 d256;
    const Tag128 d128;
    // LaneSum's first step, lower half + upper half, for vectors k + p and
    // k + 4 + p in the lower and upper block of one add.
    for (; k + 8 <= K; k += 8) {
      Vec256f w[4];
      for (size_t p = 0; p < 4; ++p) {
        const Vec256f lo = v(k + p), hi = v(k + 4 + p);
        w[p] = hn::Add(hn::ConcatLowerLower(d256, hi, lo), hn::ConcatUpperUpper(d256, hi, lo));
      }
      hn::StoreU(BlockLaneSums4(d256, w[0], w[1], w[2], w[3]), d256, out + k);
    }
    const auto fold = [d128](Vec256f x) {
      return hn::Add(hn::LowerHalf(d128, x), hn::UpperHalf(d128, x));
    };
    for (; k + 4 <= K; k += 4)
      LaneSums4(fold(v(k)), fold(v(k + 1)), fold(v(k + 2)), fold(v(k + 3)), out + k);
  }
#endif
  if constexpr (kLanes == 4) {
    for (; k + 4 <= K; k += 4) LaneSums4(v(k), v(k + 1), v(k + 2), v(k + 3), out + k);
  }
  for (; k < K; ++k) out[k] = LaneSum(v(k));
}

// ---- Block width for a short count ---------------------------------------
// f(std::integral_constant<size_t, V>) with the narrowest block width of the
// set that still covers count: V = 4 up to 4, 8 up to 8, else the full
// width, so that a short count still works in lanes.
template <class F>
HWY_INLINE auto WithBlockWidthFor([[maybe_unused]] size_t count, F f) {
#if HWY_TARGET <= HWY_AVX2
  if (count > 4) {
#if HWY_TARGET <= HWY_AVX3
    if (count > 8) return f(std::integral_constant<size_t, 16>());
#endif
    return f(std::integral_constant<size_t, 8>());
  }
#endif
  return f(std::integral_constant<size_t, 4>());
}

#endif  // NORVANE_KERNELS_TARGET_INL_H_

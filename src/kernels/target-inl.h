// The per-target building blocks that every kernel family uses, and the only
// place where the three kernel sets differ: lane count, fused or separate
// multiply-add, the narrow path for short vectors, the bounded load and
// store of a partial tail, and the fixed-order lane sum and lane maximum.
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
#elif HWY_TARGET == HWY_AVX2
constexpr bool kFusedMulAdd = true;
constexpr size_t kNarrowMax = 4;
#else
constexpr bool kFusedMulAdd = true;
constexpr size_t kNarrowMax = 8;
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
  const uint64_t bits =
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castps_si128(v.raw)));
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

#if HWY_TARGET == HWY_AVX2
// The pieces of the load, so that a later load of the same range can be
// forwarded from these stores. vmaskmovps is microcode on AMD cores (a
// 4-element tail cost 5 to 7 ns on Zen 4 even with no load waiting for it)
// and does not forward.
HWY_INLINE void StorePartial(Tag256 /*d*/, Vec256f v, float* p, size_t r) {
  const Tag128 d128;
  const Vec128f lo = hn::LowerHalf(d128, v);
  if (r < 4) return StorePartial(d128, lo, p, r);
  hn::StoreU(lo, d128, p);
  if (r > 4) StorePartial(d128, hn::UpperHalf(d128, v), p + 4, r - 4);
}
#else
HWY_INLINE void StorePartial(Tag256 d, Vec256f v, float* p, size_t r) {
  hn::BlendedStore(v, hn::FirstN(d, r), d, p);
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

HWY_INLINE void StorePartial(Tag512 d, Vec512f v, float* p, size_t r) {
  hn::BlendedStore(v, hn::FirstN(d, r), d, p);
}
#endif  // HWY_TARGET <= HWY_AVX3

// A whole vector when r is the full lane count, else the bounded load.
template <class D>
HWY_INLINE hn::Vec<D> LoadUpTo(D d, const float* p, size_t r) {
  return r == hn::MaxLanes(d) ? hn::LoadU(d, p) : LoadPartial(d, p, r);
}

// The store that mirrors LoadUpTo.
template <class D>
HWY_INLINE void StoreUpTo(D d, hn::Vec<D> v, float* p, size_t r) {
  if (r == hn::MaxLanes(d)) return hn::StoreU(v, d, p);
  StorePartial(d, v, p, r);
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
  }
}

// ---- Lane reductions in fixed orders ------------------------------------
// The reduction order decides the result bit for bit, so each width spells
// it out: 4 lanes (x0 + x3) + (x1 + x2); 8 lanes fold the upper half onto
// the lower first; 16 lanes fold the four quarters as (q0 + q1) + (q2 + q3).
// Highway's SumOfLanes adds in another order and cannot be used.

HWY_INLINE float LaneSum(Vec128f v) {
  const Vec128f t = hn::Add(v, hn::Shuffle0123(v));  // t0 = x0+x3, t1 = x1+x2
  return hn::GetLane(hn::Add(t, hn::Shuffle2301(t)));
}

// Max(x, y) = x > y ? x : y, which is maxps: the second operand wins on a tie
// and on NaN, so operand order is part of the result.
HWY_INLINE float LaneMax(Vec128f v) {
  const Vec128f t = hn::Max(v, hn::Shuffle0123(v));  // t0 = Max(x0,x3), ...
  return hn::GetLane(hn::Max(t, hn::Shuffle2301(t)));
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
  return {hn::LowerHalf(d128, lo), hn::UpperHalf(d128, lo),
          hn::LowerHalf(d128, hi), hn::UpperHalf(d128, hi)};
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

#endif  // NORVANE_KERNELS_TARGET_INL_H_

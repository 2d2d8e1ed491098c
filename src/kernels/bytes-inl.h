// SPDX-License-Identifier: Apache-2.0
// The per-target pieces at integer and byte width, beside the float ones in
// target-inl.h: truncation of float lanes to int32 as the hardware does it,
// the bounded load of a partial tail of code bytes into int32 lanes, and the
// bounded store of a partial tail of bytes. The NVQ families use them.
//
// Included inside the kernel-set namespace, like target-inl.h.

#ifndef NORVANE_KERNELS_BYTES_INL_H_
#define NORVANE_KERNELS_BYTES_INL_H_

#include "kernels/target-inl.h"

// cvttps2dq as it is: NaN and every lane outside the int32 range give
// 0x80000000. Highway's ConvertTo rewrites the positive ones to 0x7fffffff
// by the sign bit, a NaN included, which the NVQ rounding must not do.
HWY_INLINE hn::Vec128<int32_t> TruncateToInt32(Vec128f v) {
  return hn::Vec128<int32_t>{_mm_cvttps_epi32(v.raw)};
}
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<int32_t> TruncateToInt32(Vec256f v) {
  return hn::Vec256<int32_t>{_mm256_cvttps_epi32(v.raw)};
}
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE hn::Vec512<int32_t> TruncateToInt32(Vec512f v) {
  return hn::Vec512<int32_t>{_mm512_cvttps_epi32(v.raw)};
}
#endif

// Bytes p[0 .. r), 1 <= r <= 3, in the low bytes of a word: one byte, one
// 16-bit load, or both with the third byte in bits 16-23.
HWY_INLINE uint32_t LoadBytesUpToThree(const uint8_t* p, size_t r) {
  if (r == 1) return p[0];
  uint16_t two;
  memcpy(&two, p, sizeof(two));
  if (r == 2) return two;
  return two | static_cast<uint32_t>(p[2]) << 16;
}

// The first r < N bytes at p, zero-extended into int32 lanes 0 .. r-1; the
// other lanes are 0 and nothing at or past p[r] is read.
HWY_INLINE hn::Vec128<int32_t> LoadBytesPartial(Tag128 /*d*/, const uint8_t* p, size_t r) {
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(LoadBytesUpToThree(p, r)));
  return hn::Vec128<int32_t>{_mm_cvtepu8_epi32(bytes)};
}

#if HWY_TARGET == HWY_AVX2
// Four bytes as one load where they remain, the 128-bit rule for the rest.
HWY_INLINE hn::Vec256<int32_t> LoadBytesPartial(Tag256 /*d*/, const uint8_t* p, size_t r) {
  uint64_t bytes;
  if (r < 4) {
    bytes = LoadBytesUpToThree(p, r);
  } else {
    uint32_t four;
    memcpy(&four, p, sizeof(four));
    const uint64_t rest = r == 4 ? 0 : LoadBytesUpToThree(p + 4, r - 4);
    bytes = four | rest << 32;
  }
  const __m128i packed = _mm_cvtsi64_si128(static_cast<int64_t>(bytes));
  return hn::Vec256<int32_t>{_mm256_cvtepu8_epi32(packed)};
}
#endif

#if HWY_TARGET <= HWY_AVX3
// One masked byte load that never reads the disabled bytes.
HWY_INLINE hn::Vec512<int32_t> LoadBytesPartial(Tag512 /*d*/, const uint8_t* p, size_t r) {
  const hn::Full128<uint8_t> d8;
  return hn::PromoteTo(hn::Full512<int32_t>(), hn::MaskedLoad(hn::FirstN(d8, r), d8, p));
}
#endif

// The first r of a vector's N bytes, 1 <= r < N: byte by byte, after one
// 8-byte store where the AVX-512 set has eight or more.
template <class V8>
HWY_INLINE void StoreBytesPartial(V8 v, uint8_t* p, size_t r) {
  uint8_t lanes[16];
  static_assert(hn::MaxLanes(hn::DFromV<V8>()) <= sizeof(lanes), "the vector fits the copy");
  hn::StoreU(v, hn::DFromV<V8>(), lanes);
  size_t i = 0;
#if HWY_TARGET <= HWY_AVX3
  if (r >= 8) {
    memcpy(p, lanes, 8);
    i = 8;
  }
#endif
  for (; i < r; ++i) p[i] = lanes[i];
}

#endif  // NORVANE_KERNELS_BYTES_INL_H_

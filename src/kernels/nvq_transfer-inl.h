// SPDX-License-Identifier: Apache-2.0
// The NVQ transfer functions: a base-2 logistic built from exponent
// arithmetic (fast_exp2), its inverse (fast_log2), the constants derived
// from the four parameters, and the decode of a code. Every NVQ kernel runs
// these same routines, so that a value equal to min_value lands exactly on
// logistic_min and a decoded code means the same in every kernel of a set.
//
// Branch-free per lane, one true division per transfer, no table and no
// libm. Where a step is x * y + z it is fused exactly where the set fuses
// (MulAcc), which is part of the result.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_NVQ_TRANSFER_INL_H_
#define NORVANE_KERNELS_NVQ_TRANSFER_INL_H_

#include "kernels/bytes-inl.h"
#include "kernels/target-inl.h"

namespace nvq_detail {

using IntTag = hn::RebindToSigned<FloatTag>;
using VecF = hn::Vec<FloatTag>;
using VecI = hn::Vec<IntTag>;
using CodeTag = hn::Rebind<uint8_t, FloatTag>;  // one byte per float lane: a stored code

constexpr float kOne = 1.0f;
constexpr float kHalf = 0.5f;
constexpr float kTwoTo31 = 2147483648.0f;       // 0x4f000000
constexpr int32_t kMagnitudeMask = 0x7fffffff;  // all but the sign bit
constexpr int32_t kOneBits = 0x3f800000;
constexpr float kMantissaScale = 1.0f / 8388608.0f;  // 2^-23: one mantissa step at 1.0
constexpr int kMantissaBits = 23;
constexpr float kCodeSteps = 255.0f;  // steps of an 8-bit code

// Truncation toward zero to int32 with saturation: v >= 2^31 gives
// 2147483647; NaN and v < -2^31 give -2147483648 (the compare is ordered,
// so it is false for NaN, which keeps the hardware's 0x80000000).
HWY_INLINE VecI SaturatingTruncate(VecF v) {
  const FloatTag df;
  const IntTag di;
  const hn::Mask<FloatTag> too_big = hn::Ge(v, hn::Set(df, kTwoTo31));
  return hn::IfThenElse(hn::RebindMask(di, too_big), hn::Set(di, INT32_MAX), TruncateToInt32(v));
}

// The chord through 2^(k-1) and 2^k, exact at every integer t in [-126, 128).
// k = trunc(t + 1) for t with a clear sign bit (+0.0 included) and trunc(t)
// otherwise, so f = t - k lies in [-1, 0] and h = 1 + f/2 in [0.5, 1]; k then
// goes into the exponent field by an integer add that nothing clamps.
HWY_INLINE VecF FastExp2(VecF t) {
  const FloatTag df;
  const IntTag di;
  const VecF one = hn::Set(df, kOne);
  const VecF b = hn::IfNegativeThenElse(t, t, hn::Add(t, one));
  const VecI k = SaturatingTruncate(b);
  const VecF f = hn::Sub(t, hn::ConvertTo(df, k));
  const VecF h = MulAcc(f, hn::Set(df, kHalf), one);
  return hn::BitCast(df, hn::Add(hn::BitCast(di, h), hn::ShiftLeft<kMantissaBits>(k)));
}

// E / (1 + E) with E = 2^t: the base-2 logistic 1 / (1 + 2^-t).
HWY_INLINE VecF FastLogistic(VecF t) {
  const VecF e = FastExp2(t);
  return hn::Div(e, hn::Add(hn::Set(FloatTag(), kOne), e));
}

// -0.0, hidden from the optimiser. x + (-0.0) is x in the default rounding
// mode, so compilers drop it (g++ does, unfused); under the caller's
// round-down mode it turns an exact +0.0 into -0.0, which FastLog2 relies on.
HWY_INLINE VecF OpaqueNegativeZero() {
  VecF v = hn::Set(FloatTag(), -0.0f);
  asm("" : "+x"(v.raw));
  return v;
}

// FastLog2(z) * 2^23 as the conversion gives it: exact but for its one
// rounding, and never zero unless z is +-1.
HWY_INLINE VecF Log2InMantissaSteps(VecF z) {
  const IntTag di;
  const VecI magnitude = hn::And(hn::BitCast(di, z), hn::Set(di, kMagnitudeMask));
  return hn::ConvertTo(FloatTag(), hn::Sub(magnitude, hn::Set(di, kOneBits)));
}

// The matching chord of log2: exponent minus 127 plus the mantissa read as a
// value in [1, 2), (e - 128) + m, rounded once. The sign bit is ignored;
// every input gives a finite result (+0.0 gives -127, +infinity 128, NaN a
// value in (128, 129)).
//
// |z|'s bits minus those of 1.0, as an integer, are 2^23 times that sum
// exactly: the mantissa field sits below the exponent as m - 1 does below
// e - 127. The conversion rounds that integer in the caller's mode as the add
// of the two parts would round their sum, and the power-of-two scale is exact
// on it (0 or 1 <= |v| < 2^31), so every input gives the same bits as the
// separate exponent and mantissa, in four operations where those took seven
// (five without fused multiply-add). Adding `negative_zero` (-0.0) gives an
// exact zero (z = 1) the sign that (-1) + 1 takes in the caller's mode.
HWY_INLINE VecF FastLog2(VecF z, VecF negative_zero) {
  return MulAcc(Log2InMantissaSteps(z), hn::Set(FloatTag(), kMantissaScale), negative_zero);
}

// p / (1 - p), the odds whose log2 inverts FastLogistic.
HWY_INLINE VecF Odds(VecF p) { return hn::Div(p, hn::Sub(hn::Set(FloatTag(), kOne), p)); }

// log2(p / (1 - p)), the inverse of FastLogistic.
HWY_INLINE VecF FastLogit(VecF p, VecF negative_zero) { return FastLog2(Odds(p), negative_zero); }

HWY_INLINE uint32_t FloatBits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

HWY_INLINE uint32_t BiasedExponent(float x) { return FloatBits(x) >> kMantissaBits & 0xFFu; }

// Whether an exact zero sum is +0.0 in the caller's rounding mode (it is
// -0.0 rounding down), from one add the compiler cannot fold.
HWY_INLINE bool ExactZeroSumIsPositive() {
  float minus_one = -kOne;
  asm("" : "+x"(minus_one));
  return FloatBits(minus_one + kOne) >> 31 == 0;
}

// The per-call constants of one parameter set, derived in single precision
// in a fixed order before any element is read, and broadcast once.
struct Transfer {
  VecF scaled_growth_rate;
  VecF logistic_bias;
  VecF scaled_midpoint;
  float logistic_min;
  float logistic_max;

  HWY_INLINE Transfer(float growth_rate, float midpoint, float min_value, float max_value) {
    const FloatTag df;
    const float range = max_value - min_value;
    const float scaled_growth = growth_rate / range;
    const float scaled_mid = range * midpoint;
    scaled_growth_rate = hn::Set(df, scaled_growth);
    logistic_bias = hn::Set(df, (-scaled_growth) * scaled_mid);
    scaled_midpoint = hn::Set(df, scaled_mid);
    // Through the element path itself, so that min_value maps exactly here;
    // both ends in one vector, lanes 0 and 1, as one chain.
    const VecF ends =
        Forward(hn::InterleaveLower(df, hn::Set(df, min_value), hn::Set(df, max_value)));
    logistic_min = hn::GetLane(ends);
    logistic_max = hn::ExtractLane(ends, 1);
  }

  // t(x) = x * scaled_growth_rate + logistic_bias, which is
  // growth_rate * (x / range - midpoint).
  HWY_INLINE VecF LogisticArgument(VecF x) const {
    return MulAcc(x, scaled_growth_rate, logistic_bias);
  }

  // Value to logistic domain.
  HWY_INLINE VecF Forward(VecF x) const { return FastLogistic(LogisticArgument(x)); }
};

// (logistic_max - logistic_min) / levels, one division: 255 levels for the
// stored codes.
HWY_INLINE float LevelStep(const Transfer& transfer, float levels) {
  return (transfer.logistic_max - transfer.logistic_min) / levels;
}

// The inverse transfer and the decode of codes (or of level indices).
struct Decoder {
  VecF inverse_scaled_growth_rate;
  VecF scaled_midpoint;
  VecF step;
  VecF logistic_min;
  VecF negative_zero = OpaqueNegativeZero();
  // inverse_scaled_growth_rate * 2^-23, and whether DecodeFolded may use it.
  VecF inverse_growth_per_mantissa_step;
  bool folds_log2_scale;

  // `step` is the logistic-domain distance between neighbouring codes.
  HWY_INLINE Decoder(const Transfer& transfer, float growth_rate, float min_value, float max_value,
                     float step_size) {
    const FloatTag df;
    const float range = max_value - min_value;
    // Its own division: not the reciprocal of scaled_growth_rate.
    const float inverse_growth = range / growth_rate;
    inverse_scaled_growth_rate = hn::Set(df, inverse_growth);
    scaled_midpoint = transfer.scaled_midpoint;
    step = hn::Set(df, step_size);
    logistic_min = hn::Set(df, transfer.logistic_min);
    folds_log2_scale = FoldsLog2Scale(inverse_growth, hn::GetLane(scaled_midpoint));
    inverse_growth_per_mantissa_step = hn::Set(df, inverse_growth * kMantissaScale);
  }

  // FastLog2(z) * g + s rounds the product of 2^-23 c and g (c the steps of
  // Log2InMantissaSteps), which is the product of c and g * 2^-23 wherever
  // that scale is exact: a normal g * 2^-23, so g's biased exponent in
  // [24, 254]. At c = 0 (z = +-1) the first adds s to a zero signed by the
  // caller's mode, the second to +0.0 * g; they agree unless the mode rounds
  // down and s is zero (or subnormal, read as zero under DAZ).
  static HWY_INLINE bool FoldsLog2Scale(float inverse_growth, float scaled_mid) {
    constexpr uint32_t kLowestFoldedExponent = kMantissaBits + 1, kInfinityExponent = 0xFFu;
    const uint32_t g = BiasedExponent(inverse_growth);
    const bool exact_scale = g >= kLowestFoldedExponent && g < kInfinityExponent;
    return exact_scale && (BiasedExponent(scaled_mid) != 0 || ExactZeroSumIsPositive());
  }

  // Logistic domain to value.
  HWY_INLINE VecF Inverse(VecF p) const {
    return MulAcc(FastLogit(p, negative_zero), inverse_scaled_growth_rate, scaled_midpoint);
  }

  // p = q * step + logistic_min, then the inverse transfer.
  HWY_INLINE VecF Decode(VecI q) const { return Inverse(Level(q)); }

  // The same bits as Decode where folds_log2_scale holds, with log2's scale
  // by 2^-23 folded into the last multiply-add.
  HWY_INLINE VecF DecodeFolded(VecI q) const {
    return MulAcc(Log2InMantissaSteps(Odds(Level(q))), inverse_growth_per_mantissa_step,
                  scaled_midpoint);
  }

 private:
  HWY_INLINE VecF Level(VecI q) const {
    return MulAcc(hn::ConvertTo(FloatTag(), q), step, logistic_min);
  }
};

}  // namespace nvq_detail

#endif  // NORVANE_KERNELS_NVQ_TRANSFER_INL_H_

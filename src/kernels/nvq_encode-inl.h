// SPDX-License-Identifier: Apache-2.0
// NVQ, encoding: 8-bit codes of float values, and the quantization loss
// of the logistic and the uniform grid.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_NVQ_ENCODE_INL_H_
#define NORVANE_KERNELS_NVQ_ENCODE_INL_H_

#include "kernels/bytes-inl.h"
#include "kernels/nvq_transfer-inl.h"
#include "kernels/target-inl.h"

namespace nvq_detail {

// ---- Encoding -----------------------------------------------------------

// Value to code: the position on 255 steps between logistic_min and
// logistic_max, rounded half up by adding one half and truncating, then
// clamped to [0, 255] (minimum first) in int32.
struct Encoder {
  Transfer transfer;
  VecF logistic_min;
  VecF code_scale;

  HWY_INLINE Encoder(float growth_rate, float midpoint, float min_value, float max_value)
      : transfer(growth_rate, midpoint, min_value, max_value) {
    const FloatTag df;
    logistic_min = hn::Set(df, transfer.logistic_min);
    code_scale = hn::Set(df, kCodeSteps / (transfer.logistic_max - transfer.logistic_min));
  }

  HWY_INLINE hn::Vec<CodeTag> Codes(VecF x) const {
    const FloatTag df;
    const IntTag di;
    const VecF position = hn::Sub(transfer.Forward(x), logistic_min);
    const VecI q = SaturatingTruncate(MulAcc(position, code_scale, hn::Set(df, kHalf)));
    const VecI code = hn::Max(hn::Min(q, hn::Set(di, 255)), hn::Zero(di));
    return hn::DemoteTo(CodeTag(), code);
  }
};

// ---- Quantization loss --------------------------------------------------

// (1 << bits) - 1 in 32-bit arithmetic. The shift count wraps modulo 32 as
// the hardware's does, so bits outside 1..31 give a meaningless level count
// rather than undefined behaviour.
HWY_INLINE float LevelCount(int bits) {
  const uint32_t levels = (uint32_t{1} << (static_cast<uint32_t>(bits) & 31u)) - 1u;
  return static_cast<float>(static_cast<int32_t>(levels));
}

// Sum of d * d over the elements, d = error(x) lane by lane. Whole blocks
// feed one accumulator (fused where the set fuses); the tail, with d forced
// to +0.0 past the end, is squared plainly, summed on its own and added last.
template <class Error>
HWY_INLINE float SumSquaredErrors(const float* values, size_t length, Error error) {
  const FloatTag df;
  VecF acc = hn::Zero(df);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    const VecF d = error(hn::LoadU(df, values + i));
    acc = MulAcc(d, d, acc);
  }
  const float whole = LaneSum(acc);
  if (i == length) return whole;
  const size_t r = length - i;
  const VecF d = hn::IfThenElseZero(hn::FirstN(df, r), error(LoadPartial(df, values + i, r)));
  return whole + LaneSum(hn::Mul(d, d));
}

}  // namespace nvq_detail

void nvq_quantize_8bit(const float* values, size_t length, float growth_rate, float midpoint,
                       float min_value, float max_value, unsigned char* codes) {
  using namespace nvq_detail;
  const FloatTag df;
  const Encoder encoder(growth_rate, midpoint, min_value, max_value);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    hn::StoreU(encoder.Codes(hn::LoadU(df, values + i)), CodeTag(), codes + i);
  }
  if (i < length) {
    // Full width on a zero-filled vector; only the r real codes are stored.
    const size_t r = length - i;
    StoreBytesPartial(encoder.Codes(LoadPartial(df, values + i, r)), codes + i, r);
  }
}

float nvq_loss(const float* values, size_t length, float growth_rate, float midpoint,
               float min_value, float max_value, int bits) {
  using namespace nvq_detail;
  const FloatTag df;
  const Transfer transfer(growth_rate, midpoint, min_value, max_value);
  const float step = LevelStep(transfer, LevelCount(bits));
  const Decoder decoder(transfer, growth_rate, min_value, max_value, step);
  // The reciprocal of the rounded step, not levels / (max - min).
  const VecF inverse_step = hn::Set(df, kOne / step);
  const VecF logistic_min = decoder.logistic_min;
  const VecF half = hn::Set(df, kHalf);
  // The level index is not clamped: values off the range meet the level of
  // the extended grid nearest to them.
  return SumSquaredErrors(values, length, [&](VecF x) {
    const VecF position = hn::Sub(transfer.Forward(x), logistic_min);
    const VecI level = SaturatingTruncate(MulAcc(position, inverse_step, half));
    return hn::Sub(x, decoder.Decode(level));
  });
}

float nvq_uniform_loss(const float* values, size_t length, float min_value, float max_value,
                       int bits) {
  using namespace nvq_detail;
  const FloatTag df;
  const float levels = LevelCount(bits);
  const float range = max_value - min_value;
  // Two divisions, neither the reciprocal of the other.
  const VecF inverse_step = hn::Set(df, levels / range);
  const VecF step = hn::Set(df, range / levels);
  const VecF min = hn::Set(df, min_value);
  const VecF half = hn::Set(df, kHalf);
  return SumSquaredErrors(values, length, [&](VecF x) {
    const VecI level = SaturatingTruncate(MulAcc(hn::Sub(x, min), inverse_step, half));
    return hn::Sub(x, MulAcc(hn::ConvertTo(df, level), step, min));
  });
}

#endif  // NORVANE_KERNELS_NVQ_ENCODE_INL_H_

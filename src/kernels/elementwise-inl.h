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
HWY_INLINE void UpdateTail(float* dst, size_t at, size_t r, Op op,
                           Operand operand) {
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
HWY_INLINE void UpdateInPlace(float* dst, size_t length, Op op,
                              Operand operand) {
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
  HWY_INLINE V operator()(V x, V y) const { return hn::Add(x, y); }
};

// Always the destination's element minus the operand.
struct SubOp {
  template <class V>
  HWY_INLINE V operator()(V x, V y) const { return hn::Sub(x, y); }
};

// Min(x, y) = x < y ? x : y (minps): a NaN on either side, or two zeros,
// give the operand y.
struct MinOp {
  template <class V>
  HWY_INLINE V operator()(V x, V y) const { return hn::Min(x, y); }
};

// Max(x, y) = x > y ? x : y, the same rule as maxps in the vector part.
HWY_INLINE float ScalarMax(float x, float y) { return x > y ? x : y; }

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

// The maximum of -FLT_MAX and every element. Which NaN or signed zero comes
// out depends on the operand order at each step, so the order is fixed: the
// accumulator first for whole blocks, the lane maximum, then the last
// length mod N elements one at a time with the element first.
float max_f32(const float* values, size_t length) {
  using elementwise_detail::ScalarMax;
  // Below one whole block the accumulator is never touched, so its lane
  // maximum is -FLT_MAX: the element steps start from there, on a path of
  // their own that the compiler lays out straight.
  if (length < kLanes) {
    float m = -FLT_MAX;
    for (size_t i = 0; i < length; ++i) m = ScalarMax(values[i], m);
    return m;
  }
  const FloatTag d;
  auto acc = hn::Set(d, -FLT_MAX);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    acc = hn::Max(acc, hn::LoadU(d, values + i));
  }
  float m = LaneMax(acc);
  for (; i < length; ++i) m = ScalarMax(values[i], m);
  return m;
}

#endif  // NORVANE_KERNELS_ELEMENTWISE_INL_H_

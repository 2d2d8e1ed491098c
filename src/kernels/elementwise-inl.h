// Element-wise vector operations: in-place add and subtract (vector or
// scalar operand), element-wise minimum, and the largest element.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_ELEMENTWISE_INL_H_
#define NORVANE_KERNELS_ELEMENTWISE_INL_H_

#include "kernels/target-inl.h"

namespace elementwise_detail {

// The second operand of an in-place update: a vector read alongside dst...
struct VectorOperand {
  const float* src;
  HWY_INLINE hn::Vec<FloatTag> Whole(FloatTag d, size_t i) const {
    return hn::LoadU(d, src + i);
  }
  HWY_INLINE hn::Vec<FloatTag> Tail(FloatTag d, size_t i, size_t r) const {
    return LoadPartial(d, src + i, r);
  }
};

// ...or one value broadcast once, before the loop.
struct ScalarOperand {
  hn::Vec<FloatTag> value;
  HWY_INLINE hn::Vec<FloatTag> Whole(FloatTag, size_t) const { return value; }
  HWY_INLINE hn::Vec<FloatTag> Tail(FloatTag, size_t, size_t) const { return value; }
};

// dst[i] <- op(dst[i], operand[i]) for i < length. Each block is read whole
// before it is written, and the tail is written with a bounded store, so
// nothing outside dst[0 .. length) is touched. Two blocks per step: with one,
// the add loop ran up to twice as slow as its twins on an AVX-512 Zen core.
template <class Op, class Operand>
HWY_INLINE void UpdateInPlace(float* dst, size_t length, Op op,
                              Operand operand) {
  const FloatTag d;
  size_t i = 0;
  for (; i + 2 * kLanes <= length; i += 2 * kLanes) {
    const auto r0 = op(hn::LoadU(d, dst + i), operand.Whole(d, i));
    const auto r1 = op(hn::LoadU(d, dst + i + kLanes), operand.Whole(d, i + kLanes));
    hn::StoreU(r0, d, dst + i);
    hn::StoreU(r1, d, dst + i + kLanes);
  }
  for (; i + kLanes <= length; i += kLanes) {
    hn::StoreU(op(hn::LoadU(d, dst + i), operand.Whole(d, i)), d, dst + i);
  }
  if (i < length) {
    const size_t r = length - i;
    StorePartial(d, op(LoadPartial(d, dst + i, r), operand.Tail(d, i, r)),
                 dst + i, r);
  }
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
  UpdateInPlace(dst, length, AddOp(), ScalarOperand{hn::Set(FloatTag(), value)});
}

void sub_in_place_f32(float* dst, const float* src, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, SubOp(), VectorOperand{src});
}

void sub_scalar_in_place_f32(float* dst, float value, size_t length) {
  using namespace elementwise_detail;
  UpdateInPlace(dst, length, SubOp(), ScalarOperand{hn::Set(FloatTag(), value)});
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
  const FloatTag d;
  auto acc = hn::Set(d, -FLT_MAX);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    acc = hn::Max(acc, hn::LoadU(d, values + i));
  }
  float m = LaneMax(acc);
  for (; i < length; ++i) m = elementwise_detail::ScalarMax(values[i], m);
  return m;
}

#endif  // NORVANE_KERNELS_ELEMENTWISE_INL_H_

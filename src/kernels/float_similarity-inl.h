// SPDX-License-Identifier: Apache-2.0
// Float vector similarity: dot product, squared Euclidean distance, cosine.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_FLOAT_SIMILARITY_INL_H_
#define NORVANE_KERNELS_FLOAT_SIMILARITY_INL_H_

#include "kernels/reduce-inl.h"
#include "kernels/target-inl.h"

namespace similarity_detail {

// dot / sqrt(na * nb): the norms are multiplied before the root, which
// decides both the rounding and where the result overflows.
HWY_INLINE float CosineFromSums(float dot, float na, float nb) {
  const float product = na * nb;
  return dot / std::sqrt(product);
}

template <class D>
struct CosineSums {
  hn::Vec<D> ab, aa, bb;

  HWY_INLINE explicit CosineSums(D d) : ab(hn::Zero(d)), aa(hn::Zero(d)), bb(hn::Zero(d)) {}

  HWY_INLINE void Step(hn::Vec<D> x, hn::Vec<D> y) {
    ab = MulAcc(x, y, ab);
    aa = MulAcc(x, x, aa);
    bb = MulAcc(y, y, bb);
  }

  HWY_INLINE float Cosine() const { return CosineFromSums(LaneSum(ab), LaneSum(aa), LaneSum(bb)); }
};

template <class D>
HWY_INLINE float CosineNarrow(D d, const float* a, const float* b, size_t length) {
  CosineSums<D> sums(d);
  if (length != 0) sums.Step(LoadUpTo(d, a, length), LoadUpTo(d, b, length));
  return sums.Cosine();
}

// One accumulator per quantity at every length: no four-way split here.
HWY_INLINE float CosineWide(const float* a, const float* b, size_t length) {
  const FloatTag d;
  CosineSums<FloatTag> sums(d);
  size_t i = 0;
  for (; i + kLanes <= length; i += kLanes) {
    sums.Step(hn::LoadU(d, a + i), hn::LoadU(d, b + i));
  }
  if (i < length) {
    const size_t r = length - i;
    sums.Step(LoadPartial(d, a + i, r), LoadPartial(d, b + i, r));
  }
  return sums.Cosine();
}

}  // namespace similarity_detail

float dot_product_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                      size_t length) {
  return ReducePair(a + a_offset, b + b_offset, length, DotStep());
}

float euclidean_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                    size_t length) {
  return ReducePair(a + a_offset, b + b_offset, length, SquaredDistanceStep());
}

float cosine_f32(const float* a, size_t a_offset, const float* b, size_t b_offset, size_t length) {
  a += a_offset;
  b += b_offset;
  return NarrowOrWide(
      length,
      [&](auto narrow_tag) { return similarity_detail::CosineNarrow(narrow_tag, a, b, length); },
      [&] { return similarity_detail::CosineWide(a, b, length); });
}

#endif  // NORVANE_KERNELS_FLOAT_SIMILARITY_INL_H_

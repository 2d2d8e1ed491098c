// Float vector similarity: dot product, squared Euclidean distance, cosine.
// Included inside the kernel-set namespace after target-inl.h.

namespace detail {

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
HWY_INLINE float ReduceNarrow(D d, const float* a, const float* b,
                              size_t length, Step step) {
  if (length == 0) return 0.0f;
  const auto x = LoadUpTo(d, a, length);
  const auto y = LoadUpTo(d, b, length);
  return LaneSum(step(hn::Zero(d), x, y));
}

// Four accumulators while 4N elements remain (two FMA ports with four-cycle
// latency need four chains in flight), then whole vectors into one, then the
// partial tail. The combination order is part of the result.
template <class Step>
HWY_INLINE float ReduceWide(const float* a, const float* b, size_t length,
                            Step step) {
  const FloatTag d;
  constexpr size_t N = kLanes;
  size_t i = 0;
  auto s = hn::Zero(d);
  if (length >= 4 * N) {
    auto c1 = hn::Zero(d), c2 = hn::Zero(d), c3 = hn::Zero(d), c4 = hn::Zero(d);
    for (; i + 4 * N <= length; i += 4 * N) {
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
HWY_INLINE float ReducePair(const float* a, const float* b, size_t length,
                            Step step) {
  return NarrowOrWide(
      length,
      [&](auto narrow_tag) {
        return ReduceNarrow(narrow_tag, a, b, length, step);
      },
      [&] { return ReduceWide(a, b, length, step); });
}

// dot / sqrt(na * nb): the norms are multiplied before the root, which
// decides both the rounding and where the result overflows.
HWY_INLINE float CosineFromSums(float dot, float na, float nb) {
  const float product = na * nb;
  return dot / std::sqrt(product);
}

template <class D>
struct CosineSums {
  hn::Vec<D> ab, aa, bb;

  HWY_INLINE explicit CosineSums(D d)
      : ab(hn::Zero(d)), aa(hn::Zero(d)), bb(hn::Zero(d)) {}

  HWY_INLINE void Step(hn::Vec<D> x, hn::Vec<D> y) {
    ab = MulAcc(x, y, ab);
    aa = MulAcc(x, x, aa);
    bb = MulAcc(y, y, bb);
  }

  HWY_INLINE float Cosine() const {
    return CosineFromSums(LaneSum(ab), LaneSum(aa), LaneSum(bb));
  }
};

template <class D>
HWY_INLINE float CosineNarrow(D d, const float* a, const float* b,
                              size_t length) {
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

}  // namespace detail

float dot_product_f32(const float* a, size_t a_offset, const float* b,
                      size_t b_offset, size_t length) {
  return detail::ReducePair(a + a_offset, b + b_offset, length,
                            detail::DotStep());
}

float euclidean_f32(const float* a, size_t a_offset, const float* b,
                    size_t b_offset, size_t length) {
  return detail::ReducePair(a + a_offset, b + b_offset, length,
                            detail::SquaredDistanceStep());
}

float cosine_f32(const float* a, size_t a_offset, const float* b,
                 size_t b_offset, size_t length) {
  a += a_offset;
  b += b_offset;
  return NarrowOrWide(
      length,
      [&](auto narrow_tag) {
        return detail::CosineNarrow(narrow_tag, a, b, length);
      },
      [&] { return detail::CosineWide(a, b, length); });
}

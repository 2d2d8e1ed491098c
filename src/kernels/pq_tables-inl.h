// SPDX-License-Identifier: Apache-2.0
// Product quantization, partial-sum tables: one row of dot products,
// squared distances or squared magnitudes per subspace.
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_PQ_TABLES_INL_H_
#define NORVANE_KERNELS_PQ_TABLES_INL_H_

#include "kernels/pq_index-inl.h"
#include "kernels/reduce-inl.h"
#include "kernels/target-inl.h"

namespace pq_detail {

// ---- Partial-sum tables ----------------------------------------------------
// One term per element, separately rounded (never fused) on the grouped path.
struct DotTerm {
  static constexpr bool kUsesQuery = true;
  template <class V>
  HWY_INLINE V operator()(V c, V q) const {
    return hn::Mul(q, c);
  }
};

struct DistanceTerm {
  static constexpr bool kUsesQuery = true;
  template <class V>
  HWY_INLINE V operator()(V c, V q) const {
    const V d = hn::Sub(c, q);
    return hn::Mul(d, d);
  }
};

struct SquareTerm {
  static constexpr bool kUsesQuery = false;
  template <class V>
  HWY_INLINE V operator()(V c, V) const {
    return hn::Mul(c, c);
  }
};

// The query slice of kSize floats, repeated across all lanes of a d-vector:
// halves are built first and doubled, so the slice is read exactly once.
template <size_t kSize, class D>
HWY_INLINE hn::Vec<D> RepeatSlice(D d, const float* q) {
  if constexpr (hn::MaxLanes(D()) == kSize) {
    return hn::LoadU(d, q);
  } else {
    const hn::Half<D> half;
    const auto h = RepeatSlice<kSize>(half, q);
    return hn::Combine(d, h, h);
  }
}

// Each run of kSize lanes summed into its first lane, with the pairing of
// each size: 2: p0 + p1; 4: (p0 + p1) + (p2 + p3); 8: u_t = p_t + p_(t+4),
// then (u0 + u2) + (u1 + u3); 16: the lane sum. The other lanes hold
// partial sums that the compaction drops.
template <size_t kSize, class V>
HWY_INLINE V SumRuns(V p) {
  if constexpr (kSize == 2) {
    return hn::Add(p, hn::Shuffle2301(p));
  } else if constexpr (kSize == 4) {
    const V pairs = hn::Add(p, hn::Shuffle2301(p));
    return hn::Add(pairs, hn::Shuffle1032(pairs));
  } else {
    static_assert(kSize == 8, "size 16 fills a vector and uses LaneSum");
    const V u = hn::Add(p, hn::SwapAdjacentBlocks(p));
    const V w = hn::Add(u, hn::Shuffle1032(u));
    return hn::Add(w, hn::Shuffle2301(w));
  }
}

// Lanes 0 .. G-1 <- the first lane of each run: one permutation. The lanes
// above G are dropped; their indices only wrap to stay in range.
template <size_t kSize, class D>
HWY_INLINE hn::Vec<D> CompactRuns(D d, hn::Vec<D> sums) {
  const hn::RebindToSigned<D> di;
  const auto run_starts = hn::And(hn::Mul(hn::Iota(di, 0), hn::Set(di, int32_t{kSize})),
                                  hn::Set(di, static_cast<int32_t>(kLanes - 1)));
  return hn::TableLookupLanes(sums, hn::IndicesFromVec(d, run_starts));
}

// G = N / kSize centroids per vector load: the terms, the run sums, one
// permutation and one store per group. Centroids that do not fill a whole
// group take the general path.
template <size_t kSize, class Term, class General>
HWY_INLINE void FillRowGrouped(const float* codebook, int32_t cluster_count, const float* query,
                               float* row, Term term, General general) {
  constexpr size_t G = kLanes / kSize;
  const FloatTag d;
  const auto q = Term::kUsesQuery ? RepeatSlice<kSize>(d, query) : hn::Zero(d);
  const int32_t grouped = cluster_count / static_cast<int32_t>(G) * static_cast<int32_t>(G);
  for (int32_t i = 0; i < grouped; i += static_cast<int32_t>(G)) {
    const auto terms = term(hn::LoadU(d, codebook + Product(i, kSize)), q);
    if constexpr (kSize == 16) {
      row[i] = LaneSum(terms);
    } else if constexpr (G == 1) {
      row[i] = hn::GetLane(SumRuns<kSize>(terms));
    } else {
      StoreFirst<G>(CompactRuns<kSize>(d, SumRuns<kSize>(terms)), row + i);
    }
  }
  for (int32_t i = grouped; i < cluster_count; ++i) row[i] = general(i);
}

// row[i] for every centroid i: the grouped path where the centroid size
// divides a vector, otherwise general(i) for each.
template <class Term, class General>
HWY_INLINE void FillRow(const float* codebook, size_t subspace_size, int32_t cluster_count,
                        const float* query, float* row, Term term, General general) {
  switch (subspace_size) {
    case 2: return FillRowGrouped<2>(codebook, cluster_count, query, row, term, general);
    case 4: return FillRowGrouped<4>(codebook, cluster_count, query, row, term, general);
    case 8:
      if constexpr (kLanes >= 8) {
        return FillRowGrouped<8>(codebook, cluster_count, query, row, term, general);
      }
      break;
    case 16:
      if constexpr (kLanes >= 16) {
        return FillRowGrouped<16>(codebook, cluster_count, query, row, term, general);
      }
      break;
  }
  for (int32_t i = 0; i < cluster_count; ++i) row[i] = general(i);
}

// The dot and distance rows: the general path is the float kernel's own
// reduction, so a leftover centroid gets exactly dot_product_f32's bits.
template <class Term, class Step>
HWY_INLINE void FillQueryRow(const float* codebook, int32_t subspace_index, size_t subspace_size,
                             int32_t cluster_count, const float* query, int32_t query_offset,
                             float* partial_sums, Term term, Step step) {
  if (cluster_count <= 0) return;
  float* row = partial_sums + Product(subspace_index, cluster_count);
  const float* slice = query + query_offset;
  const auto general = [&](int32_t i) {
    return ReducePair(codebook + Product(i, static_cast<Index>(subspace_size)), slice,
                      subspace_size, step);
  };
  FillRow(codebook, subspace_size, cluster_count, slice, row, term, general);
}

// One accumulator over whole vectors, its lane sum, then the remaining
// elements one at a time: no partial tail.
HWY_INLINE float SelfMagnitude(const float* c, size_t size) {
  const FloatTag d;
  size_t t = 0;
  float sum = 0.0f;
  if (size >= kLanes) {
    auto acc = hn::Zero(d);
    for (; t + kLanes <= size; t += kLanes) {
      const auto x = hn::LoadU(d, c + t);
      acc = MulAcc(x, x, acc);
    }
    sum = LaneSum(acc);
  }
  for (; t < size; ++t) sum = ScalarMulAcc(c[t], c[t], sum);
  return sum;
}

}  // namespace pq_detail

void calculate_partial_sums_dot_f32(const float* codebook, int subspace_index, size_t subspace_size,
                                    int cluster_count, const float* query, int query_offset,
                                    float* partial_sums) {
  pq_detail::FillQueryRow(codebook, subspace_index, subspace_size, cluster_count, query,
                          query_offset, partial_sums, pq_detail::DotTerm(), DotStep());
}

void calculate_partial_sums_euclidean_f32(const float* codebook, int subspace_index,
                                          size_t subspace_size, int cluster_count,
                                          const float* query, int query_offset,
                                          float* partial_sums) {
  pq_detail::FillQueryRow(codebook, subspace_index, subspace_size, cluster_count, query,
                          query_offset, partial_sums, pq_detail::DistanceTerm(),
                          SquaredDistanceStep());
}

void calculate_partial_sums_self_magnitude_f32(const float* codebook, int subspace_index,
                                               size_t subspace_size, int cluster_count,
                                               float* partial_sums) {
  using namespace pq_detail;
  if (cluster_count <= 0) return;
  float* row = partial_sums + Product(subspace_index, cluster_count);
  const auto general = [&](int32_t i) {
    return SelfMagnitude(codebook + Product(i, static_cast<Index>(subspace_size)), subspace_size);
  };
  FillRow(codebook, subspace_size, cluster_count, nullptr, row, SquareTerm(), general);
}

#endif  // NORVANE_KERNELS_PQ_TABLES_INL_H_

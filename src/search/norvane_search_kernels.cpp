// SPDX-License-Identifier: Apache-2.0
// The search calls, compiled once per kernel set like the single kernels
// (same options, same NORVANE_KERNEL_NS and expected Highway target). The
// float families include the single kernels' own sources here and score
// tiles of pairs with their operations (search_float-inl.h); the code rows
// have theirs in search_codes-inl.h.
//
// As in the single kernels' source: nothing initialised at load, nothing
// with vague linkage outside the namespace.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <type_traits>
#include <utility>

#include "hwy/cache_control.h"
#include "hwy/highway.h"
#include "norvane_simd_table.h"
#include "search/knn_paths.h"
#include "search/norvane_search_table.h"

#if !defined(NORVANE_KERNEL_NS) || !defined(NORVANE_EXPECTED_HWY_TARGET)
#error "build this file through the norvane_search_kernels_<SET> targets"
#endif

static_assert(HWY_TARGET == NORVANE_EXPECTED_HWY_TARGET,
              "the instruction-set options selected another Highway target");

namespace NORVANE_KERNEL_NS {
namespace search {

// The single float kernels' source, a copy of its own in this namespace,
// and the tiles built on its pieces.
#include "kernels/float_similarity-inl.h"
#include "kernels/search_codes-inl.h"
#include "kernels/search_float-inl.h"
#include "search/knn-inl.h"

namespace {

using search_float_detail::CosineNorm;
using search_float_detail::Metric;
using search_float_detail::ScoreAllPairs;
using search_float_detail::SinglePair;
using search_float_detail::TakesWidePath;
using search_float_detail::TilePointers;

template <Metric M>
void ScoreRows(const float* query, const float* rows, size_t row_stride, size_t length,
               size_t count, float* out) {
  ScoreAllPairs<M>(query, 0, 1, rows, row_stride, count, length,
                   [out](size_t, size_t r, float score) { out[r] = score; });
}

template <Metric M>
void ScoreCross(const float* queries, size_t query_stride, size_t query_count, const float* rows,
                size_t row_stride, size_t row_count, size_t length, float* out, size_t out_stride) {
  ScoreAllPairs<M>(
      queries, query_stride, query_count, rows, row_stride, row_count, length,
      [out, out_stride](size_t q, size_t r, float score) { out[q * out_stride + r] = score; });
}

// Queries whose bars one pass over the rows keeps on the stack (4 KB each
// for the bars and the squared norms, 8 KB for the bound's query limits);
// more queries than this pass over the rows again, this many at a time.
constexpr size_t kBarQueries = 1024;
// Rows whose bound terms are kept at once (8 KB), for the distances from dot
// products: at 784 elements 3 MB of rows, which the tiles then find in L3.
constexpr size_t kNormRows = 1024;

// Every query's list cleared and its bar set.
inline void ClearLists(size_t n, size_t k, bool smaller_is_better, int64_t* ids, float* scores,
                       float* bars) {
  for (size_t q = 0; q < n; ++q) {
    BestList list(ids + q * k, scores + q * k, k, smaller_is_better);
    list.Clear();
    bars[q] = list.Bar();
  }
}

// Offers row r's score to query q's list if it passes the bar; true if it did.
inline bool OfferPast(float* bars, int64_t* ids, float* scores, size_t k, bool smaller_is_better,
                      size_t q, size_t r, float score) {
  if (!BestList::Passes(score, bars[q], smaller_is_better)) return false;
  BestList list(ids + q * k, scores + q * k, k, smaller_is_better);
  list.Offer(score, r);
  bars[q] = list.Bar();
  return true;
}

template <Metric M>
void KeepBestOfScores(const float* queries, size_t query_stride, size_t query_count,
                      const float* rows, size_t row_stride, size_t row_count, size_t length,
                      size_t k, int64_t* out_ids, float* out_scores) {
  constexpr bool kSmallerIsBetter = M == Metric::kL2;
  float bars[kBarQueries];
  for (size_t q0 = 0; q0 < query_count; q0 += kBarQueries) {
    const size_t n = query_count - q0 < kBarQueries ? query_count - q0 : kBarQueries;
    int64_t* const ids = out_ids + q0 * k;
    float* const scores = out_scores + q0 * k;
    ClearLists(n, k, kSmallerIsBetter, ids, scores, bars);
    ScoreAllPairs<M>(queries + q0 * query_stride, query_stride, n, rows, row_stride, row_count,
                     length, [&bars, ids, scores, k](size_t q, size_t r, float score) {
                       OfferPast(bars, ids, scores, k, kSmallerIsBetter, q, r, score);
                     });
  }
}

// The squared norm the bound takes for a vector: any float sum of its
// squares will do, and the single dot product's four chains keep up with
// memory where one chain would wait on its adds.
inline float BoundNorm(const float* a, size_t length) {
  return SinglePair<Metric::kDot>(a, a, length);
}

// One pass's lists for knn by distance through the dot products: each
// query's bar, the squared norm the bound takes for it, and its limit,
// taken again only after a row enters its list.
class NearestPass {
 public:
  NearestPass(const DistanceBound& bound, size_t k) : bound_(bound), k_(k) {}

  // Clears the lists of the n queries at qs, kept in ids and scores.
  void Start(const float* qs, size_t query_stride, size_t n, size_t length, int64_t* ids,
             float* scores) {
    ids_ = ids;
    scores_ = scores;
    ClearLists(n, k_, true, ids, scores, bars_);
    for (size_t q = 0; q < n; ++q) {
      norms_[q] = BoundNorm(qs + q * query_stride, length);
      limits_[q] = bound_.QueryLimit(norms_[q], bars_[q]);
    }
  }

  double Limit(size_t q) const { return limits_[q]; }

  void Offer(size_t q, size_t row, float distance) {
    if (OfferPast(bars_, ids_, scores_, k_, true, q, row, distance))
      limits_[q] = bound_.QueryLimit(norms_[q], bars_[q]);
  }

 private:
  const DistanceBound& bound_;
  const size_t k_;
  int64_t* ids_ = nullptr;
  float* scores_ = nullptr;
  float bars_[kBarQueries], norms_[kBarQueries];
  double limits_[kBarQueries];
};

// The nearest rows by the single distance, found through the dot-product
// tiles: a pair's distance is computed only where DistanceBound does not
// rule it out against its query's bar.
void KeepNearestThroughDots(const float* queries, size_t query_stride, size_t query_count,
                            const float* rows, size_t row_stride, size_t row_count, size_t length,
                            size_t k, int64_t* out_ids, float* out_scores) {
  const DistanceBound bound(length);
  NearestPass pass(bound, k);
  double row_terms[kNormRows];
  for (size_t q0 = 0; q0 < query_count; q0 += kBarQueries) {
    const size_t n = query_count - q0 < kBarQueries ? query_count - q0 : kBarQueries;
    const float* const qs = queries + q0 * query_stride;
    pass.Start(qs, query_stride, n, length, out_ids + q0 * k, out_scores + q0 * k);
    for (size_t r0 = 0; r0 < row_count; r0 += kNormRows) {
      const size_t rn = row_count - r0 < kNormRows ? row_count - r0 : kNormRows;
      const float* const rs = rows + r0 * row_stride;
      for (size_t r = 0; r < rn; ++r)
        row_terms[r] = bound.RowTerm(BoundNorm(rs + r * row_stride, length));
      ScoreAllPairs<Metric::kDotInOrder>(
          qs, query_stride, n, rs, row_stride, rn, length, [&](size_t q, size_t r, float dot) {
            if (DistanceBound::RulesOut(pass.Limit(q), row_terms[r], dot)) return;
            pass.Offer(q, r0 + r,
                       SinglePair<Metric::kL2>(qs + q * query_stride, rs + r * row_stride, length));
          });
    }
  }
}

// The same with the dot products of PanelDots (lengths up to
// kPanelMaxLength): each panel of rows is copied once for all the queries
// of a pass, its rows' norms taken as it is, and the queries stream past it.
void KeepNearestThroughPanels(const float* queries, size_t query_stride, size_t query_count,
                              const float* rows, size_t row_stride, size_t row_count, size_t length,
                              size_t k, int64_t* out_ids, float* out_scores) {
  using namespace panel_detail;
  const DistanceBound bound(length);
  NearestPass pass(bound, k);
  Panel panel;
  for (size_t q0 = 0; q0 < query_count; q0 += kBarQueries) {
    const size_t n = query_count - q0 < kBarQueries ? query_count - q0 : kBarQueries;
    const float* const qs = queries + q0 * query_stride;
    pass.Start(qs, query_stride, n, length, out_ids + q0 * k, out_scores + q0 * k);
    for (size_t p0 = 0; p0 < row_count; p0 += kPanelRows) {
      const float* b[kPanelRows];
      TilePointers<kPanelRows>(rows, row_stride, p0, row_count, b);
      const size_t pn = row_count - p0 < kPanelRows ? row_count - p0 : kPanelRows;
      double terms[kPanelRows];
      // Every place, the repeated last row's too: the test reads whole vectors.
      for (size_t j = 0; j < kPanelRows; ++j) terms[j] = bound.RowTerm(BoundNorm(b[j], length));
      panel.Pack(b, length);
      for (size_t t0 = 0; t0 < n; t0 += kPanelQueries) {
        const float* a[kPanelQueries];
        TilePointers<kPanelQueries>(qs, query_stride, t0, n, a);
        float dots[kPanelQueries][kPanelRows];
        PanelDots(a, panel, length, dots);
        const size_t tn = n - t0 < kPanelQueries ? n - t0 : kPanelQueries;
        for (size_t t = 0; t < tn; ++t) {
          const size_t q = t0 + t;
          for (size_t j0 = 0; j0 < pn; j0 += kTestLanes) {
            if (DistanceBound::RulesOutAll(pass.Limit(q), terms + j0, dots[t] + j0)) continue;
            const size_t je = j0 + kTestLanes < pn ? j0 + kTestLanes : pn;
            for (size_t j = j0; j < je; ++j) {
              if (DistanceBound::RulesOut(pass.Limit(q), terms[j], dots[t][j])) continue;
              pass.Offer(q, p0 + j, SinglePair<Metric::kL2>(a[t], b[j], length));
            }
          }
        }
      }
    }
  }
}

// knn L2 through the dot products wherever the bound holds, else through
// the distances; through the panels where `panels` asks and the length fits
// them, else through the tiles.
void NearestThroughDots(const float* queries, size_t query_stride, size_t query_count,
                        const float* rows, size_t row_stride, size_t row_count, size_t length,
                        size_t k, int64_t* out_ids, float* out_scores, bool panels) {
  if (!DistanceBound::Useful(length)) {
    return KeepBestOfScores<Metric::kL2>(queries, query_stride, query_count, rows, row_stride,
                                         row_count, length, k, out_ids, out_scores);
  }
  if (panels && length <= panel_detail::kPanelMaxLength) {
    return KeepNearestThroughPanels(queries, query_stride, query_count, rows, row_stride, row_count,
                                    length, k, out_ids, out_scores);
  }
  KeepNearestThroughDots(queries, query_stride, query_count, rows, row_stride, row_count, length, k,
                         out_ids, out_scores);
}

template <Metric M>
void KeepBest(const float* queries, size_t query_stride, size_t query_count, const float* rows,
              size_t row_stride, size_t row_count, size_t length, size_t k, int64_t* out_ids,
              float* out_scores) {
  // A lone query streams the rows at memory's pace either way.
  if constexpr (M == Metric::kL2) {
    if (kNearestThroughDots && query_count >= kNearestThroughDotsFrom && TakesWidePath(length)) {
      return NearestThroughDots(queries, query_stride, query_count, rows, row_stride, row_count,
                                length, k, out_ids, out_scores, kNearestThroughPanels);
    }
  }
  KeepBestOfScores<M>(queries, query_stride, query_count, rows, row_stride, row_count, length, k,
                      out_ids, out_scores);
}

}  // namespace

void norvane_dot_product_f32_rows(const float* query, const float* rows, size_t row_stride,
                                  size_t length, size_t count, float* out) {
  ScoreRows<Metric::kDot>(query, rows, row_stride, length, count, out);
}

void norvane_euclidean_f32_rows(const float* query, const float* rows, size_t row_stride,
                                size_t length, size_t count, float* out) {
  ScoreRows<Metric::kL2>(query, rows, row_stride, length, count, out);
}

void norvane_cosine_f32_rows(const float* query, const float* rows, size_t row_stride,
                             size_t length, size_t count, float* out) {
  ScoreRows<Metric::kCosine>(query, rows, row_stride, length, count, out);
}

void norvane_dot_product_f32_cross(const float* queries, size_t query_stride, size_t query_count,
                                   const float* rows, size_t row_stride, size_t row_count,
                                   size_t length, float* out, size_t out_stride) {
  ScoreCross<Metric::kDot>(queries, query_stride, query_count, rows, row_stride, row_count, length,
                           out, out_stride);
}

void norvane_euclidean_f32_cross(const float* queries, size_t query_stride, size_t query_count,
                                 const float* rows, size_t row_stride, size_t row_count,
                                 size_t length, float* out, size_t out_stride) {
  ScoreCross<Metric::kL2>(queries, query_stride, query_count, rows, row_stride, row_count, length,
                          out, out_stride);
}

void norvane_cosine_f32_cross(const float* queries, size_t query_stride, size_t query_count,
                              const float* rows, size_t row_stride, size_t row_count, size_t length,
                              float* out, size_t out_stride) {
  ScoreCross<Metric::kCosine>(queries, query_stride, query_count, rows, row_stride, row_count,
                              length, out, out_stride);
}

void norvane_knn_f32(int metric, const float* queries, size_t query_stride, size_t query_count,
                     const float* rows, size_t row_stride, size_t row_count, size_t length,
                     size_t k, int64_t* out_ids, float* out_scores) {
  if (k == 0) return;
  switch (metric) {
    case NORVANE_METRIC_L2:
      return KeepBest<Metric::kL2>(queries, query_stride, query_count, rows, row_stride, row_count,
                                   length, k, out_ids, out_scores);
    case NORVANE_METRIC_DOT:
      return KeepBest<Metric::kDot>(queries, query_stride, query_count, rows, row_stride, row_count,
                                    length, k, out_ids, out_scores);
    case NORVANE_METRIC_COSINE:
      return KeepBest<Metric::kCosine>(queries, query_stride, query_count, rows, row_stride,
                                       row_count, length, k, out_ids, out_scores);
    default:  // unknown: nothing written
      return;
  }
}

void KnnL2ThroughDots(const float* queries, size_t query_stride, size_t query_count,
                      const float* rows, size_t row_stride, size_t row_count, size_t length,
                      size_t k, int64_t* out_ids, float* out_scores) {
  if (k == 0) return;
  NearestThroughDots(queries, query_stride, query_count, rows, row_stride, row_count, length, k,
                     out_ids, out_scores, false);
}

void KnnL2ThroughPanels(const float* queries, size_t query_stride, size_t query_count,
                        const float* rows, size_t row_stride, size_t row_count, size_t length,
                        size_t k, int64_t* out_ids, float* out_scores) {
  if (k == 0) return;
  NearestThroughDots(queries, query_stride, query_count, rows, row_stride, row_count, length, k,
                     out_ids, out_scores, true);
}

void KnnL2ThroughDistances(const float* queries, size_t query_stride, size_t query_count,
                           const float* rows, size_t row_stride, size_t row_count, size_t length,
                           size_t k, int64_t* out_ids, float* out_scores) {
  if (k == 0) return;
  KeepBestOfScores<Metric::kL2>(queries, query_stride, query_count, rows, row_stride, row_count,
                                length, k, out_ids, out_scores);
}

// A negative subspace count reads nothing, as 0 does.
void norvane_assemble_and_sum_f32_rows(const float* table, int cluster_count,
                                       const unsigned char* codes, size_t code_stride,
                                       int subspace_count, size_t count, float* out) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  AssembleAndSumRows(table, cluster_count, codes_detail::StridedCodes{codes, code_stride},
                     subspaces, count, out);
}

void norvane_assemble_and_sum_f32_ids(const float* table, int cluster_count,
                                      const unsigned char* codes, size_t code_stride,
                                      int subspace_count, const int64_t* ids, size_t count,
                                      float* out) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  AssembleAndSumRows(table, cluster_count, codes_detail::ListedCodes{codes, code_stride, ids},
                     subspaces, count, out);
}

void norvane_assemble_and_sum_f32_cross(const float* tables, size_t table_stride,
                                        size_t table_count, int cluster_count,
                                        const unsigned char* codes, size_t code_stride,
                                        int subspace_count, size_t code_count, float* out,
                                        size_t out_stride) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  AssembleAndSumCross(tables, table_stride, table_count, cluster_count, codes, code_stride,
                      subspaces, code_count, out, out_stride);
}

void norvane_pq_decoded_cosine_similarity_f32_rows(const unsigned char* codes, size_t code_stride,
                                                   int subspace_count, int cluster_count,
                                                   const float* dot_table,
                                                   const float* magnitude_table,
                                                   float query_magnitude, size_t count,
                                                   float* out) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  DecodedCosineRows(codes, code_stride, subspaces, cluster_count, dot_table, magnitude_table,
                    query_magnitude, count, out);
}

void norvane_nvq_square_l2_distance_8bit_rows(const float* shuffled_query,
                                              const unsigned char* codes, size_t code_stride,
                                              size_t length, const float* params, size_t count,
                                              float* out) {
  NvqRows<nvq_detail::SquaredDistanceScore>(shuffled_query, codes, code_stride, length, params,
                                            count, out);
}

void norvane_nvq_dot_product_8bit_rows(const float* shuffled_query, const unsigned char* codes,
                                       size_t code_stride, size_t length, const float* params,
                                       size_t count, float* out) {
  NvqRows<nvq_detail::DotProductScore>(shuffled_query, codes, code_stride, length, params, count,
                                       out);
}

#define NORVANE_SEARCH_ROW(name, slot) &name,
extern const ::norvane::SearchTable kSearchTable;
const ::norvane::SearchTable kSearchTable = {NORVANE_SEARCH_LIST(NORVANE_SEARCH_ROW)};
#undef NORVANE_SEARCH_ROW

}  // namespace search
}  // namespace NORVANE_KERNEL_NS

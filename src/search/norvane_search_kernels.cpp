// The search calls, compiled once per kernel set like the single kernels
// (same options, same NORVANE_KERNEL_NS and expected Highway target). Each
// score comes from the set's own single kernel for that pair, so the bits
// are the single export's by construction.
//
// As in the single kernels' source: nothing initialised at load, nothing
// with vague linkage outside the namespace.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <type_traits>
#include <utility>

#include "hwy/highway.h"
#include "norvane_simd_table.h"
#include "search/norvane_search_table.h"

#if !defined(NORVANE_KERNEL_NS) || !defined(NORVANE_EXPECTED_HWY_TARGET)
#error "build this file through the norvane_search_kernels_<SET> targets"
#endif

static_assert(HWY_TARGET == NORVANE_EXPECTED_HWY_TARGET,
              "the instruction-set options selected another Highway target");

namespace NORVANE_KERNEL_NS {
namespace search {

#include "kernels/search_codes-inl.h"
#include "search/knn-inl.h"

namespace {

using PairScore = float (*)(const float*, size_t, const float*, size_t, size_t);

void ScoreRows(PairScore score, const float* query, const float* rows, size_t row_stride,
               size_t length, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) out[i] = score(query, 0, rows + i * row_stride, 0, length);
}

void ScoreCross(PairScore score, const float* queries, size_t query_stride,
                size_t query_count, const float* rows, size_t row_stride, size_t row_count,
                size_t length, float* out, size_t out_stride) {
  for (size_t q = 0; q < query_count; ++q) {
    ScoreRows(score, queries + q * query_stride, rows, row_stride, length, row_count,
              out + q * out_stride);
  }
}

}  // namespace

void norvane_dot_product_f32_rows(const float* query, const float* rows, size_t row_stride,
                                  size_t length, size_t count, float* out) {
  ScoreRows(&dot_product_f32, query, rows, row_stride, length, count, out);
}

void norvane_euclidean_f32_rows(const float* query, const float* rows, size_t row_stride,
                                size_t length, size_t count, float* out) {
  ScoreRows(&euclidean_f32, query, rows, row_stride, length, count, out);
}

void norvane_cosine_f32_rows(const float* query, const float* rows, size_t row_stride,
                             size_t length, size_t count, float* out) {
  ScoreRows(&cosine_f32, query, rows, row_stride, length, count, out);
}

void norvane_dot_product_f32_cross(const float* queries, size_t query_stride,
                                   size_t query_count, const float* rows, size_t row_stride,
                                   size_t row_count, size_t length, float* out,
                                   size_t out_stride) {
  ScoreCross(&dot_product_f32, queries, query_stride, query_count, rows, row_stride,
             row_count, length, out, out_stride);
}

void norvane_euclidean_f32_cross(const float* queries, size_t query_stride,
                                 size_t query_count, const float* rows, size_t row_stride,
                                 size_t row_count, size_t length, float* out,
                                 size_t out_stride) {
  ScoreCross(&euclidean_f32, queries, query_stride, query_count, rows, row_stride, row_count,
             length, out, out_stride);
}

void norvane_cosine_f32_cross(const float* queries, size_t query_stride, size_t query_count,
                              const float* rows, size_t row_stride, size_t row_count,
                              size_t length, float* out, size_t out_stride) {
  ScoreCross(&cosine_f32, queries, query_stride, query_count, rows, row_stride, row_count,
             length, out, out_stride);
}

void norvane_knn_f32(int metric, const float* queries, size_t query_stride,
                     size_t query_count, const float* rows, size_t row_stride,
                     size_t row_count, size_t length, size_t k, int64_t* out_ids,
                     float* out_scores) {
  PairScore score;
  bool smaller_is_better;
  switch (metric) {
    case NORVANE_METRIC_L2: score = &euclidean_f32; smaller_is_better = true; break;
    case NORVANE_METRIC_DOT: score = &dot_product_f32; smaller_is_better = false; break;
    case NORVANE_METRIC_COSINE: score = &cosine_f32; smaller_is_better = false; break;
    default: return;
  }
  if (k == 0) return;
  for (size_t q = 0; q < query_count; ++q) {
    const float* query = queries + q * query_stride;
    BestList best(out_ids + q * k, out_scores + q * k, k, smaller_is_better);
    for (size_t r = 0; r < row_count; ++r) {
      best.Offer(score(query, 0, rows + r * row_stride, 0, length), r);
    }
    best.Finish();
  }
}

// A negative subspace count reads nothing, as 0 does.
void norvane_assemble_and_sum_f32_rows(const float* table, int cluster_count,
                                       const unsigned char* codes, size_t code_stride,
                                       int subspace_count, size_t count, float* out) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  AssembleAndSumRows(table, cluster_count, codes, code_stride, subspaces, count, out);
}

void norvane_pq_decoded_cosine_similarity_f32_rows(
    const unsigned char* codes, size_t code_stride, int subspace_count, int cluster_count,
    const float* dot_table, const float* magnitude_table, float query_magnitude,
    size_t count, float* out) {
  const size_t subspaces = subspace_count > 0 ? static_cast<size_t>(subspace_count) : 0;
  DecodedCosineRows(codes, code_stride, subspaces, cluster_count, dot_table, magnitude_table,
                    query_magnitude, count, out);
}

void norvane_nvq_square_l2_distance_8bit_rows(const float* shuffled_query,
                                              const unsigned char* codes,
                                              size_t code_stride, size_t length,
                                              const float* params, size_t count,
                                              float* out) {
  NvqRows<nvq_detail::SquaredDistanceScore>(shuffled_query, codes, code_stride, length,
                                            params, count, out);
}

void norvane_nvq_dot_product_8bit_rows(const float* shuffled_query,
                                       const unsigned char* codes, size_t code_stride,
                                       size_t length, const float* params, size_t count,
                                       float* out) {
  NvqRows<nvq_detail::DotProductScore>(shuffled_query, codes, code_stride, length, params,
                                       count, out);
}

#define NORVANE_SEARCH_ROW(name, slot) &name,
extern const ::norvane::SearchTable kSearchTable;
const ::norvane::SearchTable kSearchTable = {NORVANE_SEARCH_LIST(NORVANE_SEARCH_ROW)};
#undef NORVANE_SEARCH_ROW

}  // namespace search
}  // namespace NORVANE_KERNEL_NS

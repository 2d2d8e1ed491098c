// SPDX-License-Identifier: Apache-2.0
// The ways each kernel set can take knn by squared distance, beside the one
// norvane_knn_f32 chooses, for the tests and benchmarks that compare them:
// through the dot products with a rounding bound (from the tiles or from the
// panels), and through the distance tiles. Same arguments, results and bits as norvane_knn_f32 with
// NORVANE_METRIC_L2. Not exported from the library.
#ifndef NORVANE_SEARCH_KNN_PATHS_H_
#define NORVANE_SEARCH_KNN_PATHS_H_

#include <stddef.h>
#include <stdint.h>

#define NORVANE_DECLARE_KNN_PATHS(ns)                                                            \
  namespace ns {                                                                                 \
  namespace search {                                                                             \
  void KnnL2ThroughDots(const float* queries, size_t query_stride, size_t query_count,           \
                        const float* rows, size_t row_stride, size_t row_count, size_t length,   \
                        size_t k, int64_t* out_ids, float* out_scores);                          \
  void KnnL2ThroughPanels(const float* queries, size_t query_stride, size_t query_count,         \
                          const float* rows, size_t row_stride, size_t row_count, size_t length, \
                          size_t k, int64_t* out_ids, float* out_scores);                        \
  void KnnL2ThroughDistances(const float* queries, size_t query_stride, size_t query_count,      \
                             const float* rows, size_t row_stride, size_t row_count,             \
                             size_t length, size_t k, int64_t* out_ids, float* out_scores);      \
  }                                                                                              \
  }
NORVANE_DECLARE_KNN_PATHS(SSE42)
NORVANE_DECLARE_KNN_PATHS(AVX2)
NORVANE_DECLARE_KNN_PATHS(AVX3)
#undef NORVANE_DECLARE_KNN_PATHS

#endif  // NORVANE_SEARCH_KNN_PATHS_H_

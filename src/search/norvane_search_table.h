// SPDX-License-Identifier: Apache-2.0
// The search library's call list in dispatch-slot order, written once. It
// generates the table type, each kernel set's declarations and table row and
// the exported entry points.
#ifndef NORVANE_SEARCH_TABLE_H_
#define NORVANE_SEARCH_TABLE_H_

#include <stddef.h>

#include "norvane_search.h"

// X(name, slot): slots are fixed positions the export stubs jump through.
#define NORVANE_SEARCH_LIST(X)                        \
  X(norvane_dot_product_f32_rows, 0)                  \
  X(norvane_euclidean_f32_rows, 1)                    \
  X(norvane_cosine_f32_rows, 2)                       \
  X(norvane_dot_product_f32_cross, 3)                 \
  X(norvane_euclidean_f32_cross, 4)                   \
  X(norvane_cosine_f32_cross, 5)                      \
  X(norvane_knn_f32, 6)                               \
  X(norvane_assemble_and_sum_f32_rows, 7)             \
  X(norvane_pq_decoded_cosine_similarity_f32_rows, 8) \
  X(norvane_nvq_square_l2_distance_8bit_rows, 9)      \
  X(norvane_nvq_dot_product_8bit_rows, 10)            \
  X(norvane_assemble_and_sum_f32_ids, 11)             \
  X(norvane_assemble_and_sum_f32_cross, 12)

namespace norvane {

struct SearchTable {
#define NORVANE_SEARCH_SLOT(name, slot) decltype(&::name) name;
  NORVANE_SEARCH_LIST(NORVANE_SEARCH_SLOT)
#undef NORVANE_SEARCH_SLOT
};

#define NORVANE_SEARCH_COUNT_SLOT(name, slot) +1
constexpr size_t kSearchCallCount = 0 NORVANE_SEARCH_LIST(NORVANE_SEARCH_COUNT_SLOT);
#undef NORVANE_SEARCH_COUNT_SLOT

static_assert(sizeof(SearchTable) == kSearchCallCount * sizeof(void*),
              "search table has padding or a missing slot");
#define NORVANE_SEARCH_CHECK_SLOT(name, slot) \
  static_assert(offsetof(SearchTable, name) == (slot) * sizeof(void*), #name " is off its slot");
NORVANE_SEARCH_LIST(NORVANE_SEARCH_CHECK_SLOT)
#undef NORVANE_SEARCH_CHECK_SLOT

}  // namespace norvane

// Each kernel set's search calls live in a namespace of their own inside the
// set's namespace, beside (not over) the single kernels they build on.
#define NORVANE_DECLARE_SEARCH_CALL(name, slot) decltype(::name) name;
#define NORVANE_DECLARE_SEARCH_SET(ns)              \
  namespace ns {                                    \
  namespace search {                                \
  NORVANE_SEARCH_LIST(NORVANE_DECLARE_SEARCH_CALL)  \
  extern const ::norvane::SearchTable kSearchTable; \
  }                                                 \
  }
NORVANE_DECLARE_SEARCH_SET(SSE42)
NORVANE_DECLARE_SEARCH_SET(AVX2)
NORVANE_DECLARE_SEARCH_SET(AVX3)
#undef NORVANE_DECLARE_SEARCH_SET
#undef NORVANE_DECLARE_SEARCH_CALL

#endif  // NORVANE_SEARCH_TABLE_H_

// SPDX-License-Identifier: Apache-2.0
// The kernel list in dispatch-slot order, written once. It generates the
// dispatch table type, each kernel set's declarations and table row, the
// exported entry points, and the test and benchmark registrations.
#ifndef NORVANE_SIMD_TABLE_H_
#define NORVANE_SIMD_TABLE_H_

#include <stddef.h>

#include "norvane_simd.h"

// X(name, slot): slots are fixed ABI-internal positions; a new kernel family
// adds its rows at its own slots without moving the others.
#define NORVANE_KERNEL_LIST(X)                     \
  X(cosine_f32, 0)                                 \
  X(dot_product_f32, 1)                            \
  X(euclidean_f32, 2)                              \
  X(add_in_place_f32, 3)                           \
  X(add_scalar_in_place_f32, 4)                    \
  X(sub_in_place_f32, 5)                           \
  X(sub_scalar_in_place_f32, 6)                    \
  X(max_f32, 7)                                    \
  X(min_in_place_f32, 8)                           \
  X(assemble_and_sum_f32, 9)                       \
  X(assemble_and_sum_pq_f32, 10)                   \
  X(pq_decoded_cosine_similarity_f32, 11)          \
  X(calculate_partial_sums_dot_f32, 12)            \
  X(calculate_partial_sums_euclidean_f32, 13)      \
  X(calculate_partial_sums_self_magnitude_f32, 14) \
  X(nvq_quantize_8bit, 15)                         \
  X(nvq_loss, 16)                                  \
  X(nvq_uniform_loss, 17)                          \
  X(nvq_square_l2_distance_8bit, 18)               \
  X(nvq_dot_product_8bit, 19)                      \
  X(nvq_cosine_8bit_packed, 20)                    \
  X(nvq_shuffle_query_in_place_8bit, 21)

namespace norvane {

// One function pointer per kernel, each of exactly its export's type.
struct DispatchTable {
#define NORVANE_TABLE_SLOT(name, slot) decltype(&::name) name;
  NORVANE_KERNEL_LIST(NORVANE_TABLE_SLOT)
#undef NORVANE_TABLE_SLOT
};

#define NORVANE_COUNT_SLOT(name, slot) +1
constexpr size_t kKernelCount = 0 NORVANE_KERNEL_LIST(NORVANE_COUNT_SLOT);
#undef NORVANE_COUNT_SLOT

// The exports jump to dispatch + 8 * slot, so the layout is part of the ABI.
static_assert(sizeof(DispatchTable) == kKernelCount * sizeof(void*),
              "dispatch table has padding or a missing slot");
#define NORVANE_CHECK_SLOT(name, slot)                                   \
  static_assert(offsetof(DispatchTable, name) == (slot) * sizeof(void*), \
                #name " is not at its slot");
NORVANE_KERNEL_LIST(NORVANE_CHECK_SLOT)
#undef NORVANE_CHECK_SLOT

}  // namespace norvane

// The slot of a kernel by name, as the exports' jumps and the tests see it.
#define NORVANE_SLOT(name) (offsetof(::norvane::DispatchTable, name) / sizeof(void*))

// Each kernel set declares every kernel with its export's signature and
// publishes its row of the table as a constant (no code runs to build it).
#define NORVANE_DECLARE_KERNEL(name, slot) decltype(::name) name;
#define NORVANE_DECLARE_KERNEL_SET(ns)                \
  namespace ns {                                      \
  NORVANE_KERNEL_LIST(NORVANE_DECLARE_KERNEL)         \
  extern const ::norvane::DispatchTable kKernelTable; \
  }
NORVANE_DECLARE_KERNEL_SET(SSE42)
NORVANE_DECLARE_KERNEL_SET(AVX2)
NORVANE_DECLARE_KERNEL_SET(AVX3)
#undef NORVANE_DECLARE_KERNEL_SET
#undef NORVANE_DECLARE_KERNEL

#endif  // NORVANE_SIMD_TABLE_H_

// The kernel list in dispatch-slot order, written once. It generates the
// dispatch table type, each kernel set's declarations and table row, the
// exported entry points, and the test and benchmark registrations.
#ifndef NORVANE_SIMD_TABLE_H_
#define NORVANE_SIMD_TABLE_H_

#include <stddef.h>

#include "norvane_simd.h"

// X(name, slot): slots are fixed ABI-internal positions; a new kernel family
// adds its rows at its own slots without moving the others.
#define NORVANE_KERNEL_LIST(X) \
  X(cosine_f32, 0)             \
  X(dot_product_f32, 1)        \
  X(euclidean_f32, 2)          \
  X(add_in_place_f32, 3)       \
  X(add_scalar_in_place_f32, 4) \
  X(sub_in_place_f32, 5)       \
  X(sub_scalar_in_place_f32, 6) \
  X(max_f32, 7)                \
  X(min_in_place_f32, 8)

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
#define NORVANE_CHECK_SLOT(name, slot)                                    \
  static_assert(offsetof(DispatchTable, name) == (slot) * sizeof(void*), \
                #name " is not at its slot");
NORVANE_KERNEL_LIST(NORVANE_CHECK_SLOT)
#undef NORVANE_CHECK_SLOT

}  // namespace norvane

// Each kernel set declares every kernel with its export's signature and
// publishes its row of the table as a constant (no code runs to build it).
#define NORVANE_DECLARE_KERNEL(name, slot) decltype(::name) name;
#define NORVANE_DECLARE_KERNEL_SET(ns)                 \
  namespace ns {                                       \
  NORVANE_KERNEL_LIST(NORVANE_DECLARE_KERNEL)          \
  extern const ::norvane::DispatchTable kKernelTable;  \
  }
NORVANE_DECLARE_KERNEL_SET(SSE42)
NORVANE_DECLARE_KERNEL_SET(AVX2)
NORVANE_DECLARE_KERNEL_SET(AVX3)
#undef NORVANE_DECLARE_KERNEL_SET
#undef NORVANE_DECLARE_KERNEL

#endif  // NORVANE_SIMD_TABLE_H_

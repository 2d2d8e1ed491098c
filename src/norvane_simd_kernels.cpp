// SPDX-License-Identifier: Apache-2.0
// The kernel source, compiled once per kernel set. The build passes the
// namespace (NORVANE_KERNEL_NS), the instruction-set options of that set and
// the Highway target those options must select (NORVANE_EXPECTED_HWY_TARGET).
//
// Nothing here may be initialised at load, and nothing may have vague
// linkage outside the namespace: either would let code built for a wider
// instruction set run before, or instead of, the dispatcher's choice.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <utility>

#include "hwy/highway.h"
#include "norvane_simd_table.h"

#if !defined(NORVANE_KERNEL_NS) || !defined(NORVANE_EXPECTED_HWY_TARGET)
#error "build this file through the norvane_kernels_<SET> targets"
#endif

static_assert(HWY_TARGET == NORVANE_EXPECTED_HWY_TARGET,
              "the instruction-set options selected another Highway target");

namespace NORVANE_KERNEL_NS {

// Each family file includes the shared pieces it uses; the order here
// carries no dependency.
#include "kernels/elementwise-inl.h"
#include "kernels/float_similarity-inl.h"
#include "kernels/nvq_encode-inl.h"
#include "kernels/nvq_scoring-inl.h"
#include "kernels/pq_sums-inl.h"
#include "kernels/pq_tables-inl.h"

#define NORVANE_TABLE_ROW(name, slot) &name,
extern const ::norvane::DispatchTable kKernelTable;
const ::norvane::DispatchTable kKernelTable = {NORVANE_KERNEL_LIST(NORVANE_TABLE_ROW)};
#undef NORVANE_TABLE_ROW

}  // namespace NORVANE_KERNEL_NS

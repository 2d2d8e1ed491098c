// SPDX-License-Identifier: Apache-2.0
// Index arithmetic shared by the PQ families (tables and code sums).
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_PQ_INDEX_INL_H_
#define NORVANE_KERNELS_PQ_INDEX_INL_H_

namespace pq_detail {

// The rule for every table and codebook index: it is formed exactly, in
// Index (64 bits) from the 32-bit arguments, and then added to a pointer.
// The one place that cannot is the vector index path of the code sums, since
// a gather takes 32-bit lanes; it forms the same values in int32 lanes. The
// caller keeps every index a call forms below 2^31, so the two agree; the
// wide form in scalar code also lets a constant row stride fold into each
// load's displacement, and reads as the sum it is.
using Index = ptrdiff_t;

// Element a * b, e.g. row r of rows that are n elements long.
HWY_INLINE Index Product(int32_t a, Index b) { return static_cast<Index>(a) * b; }

}  // namespace pq_detail

#endif  // NORVANE_KERNELS_PQ_INDEX_INL_H_

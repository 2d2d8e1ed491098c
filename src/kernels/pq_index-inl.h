// Index arithmetic shared by the PQ families (tables and code sums).
// Included inside the kernel-set namespace.
#ifndef NORVANE_KERNELS_PQ_INDEX_INL_H_
#define NORVANE_KERNELS_PQ_INDEX_INL_H_

namespace pq_detail {

// ---- Signed 32-bit index arithmetic ----------------------------------------
// Table indices are 32-bit lane values, as a gather sees them; the scalar
// code wraps the same way (through unsigned arithmetic, which is defined).
HWY_INLINE int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
HWY_INLINE int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
HWY_INLINE int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace pq_detail

#endif  // NORVANE_KERNELS_PQ_INDEX_INL_H_

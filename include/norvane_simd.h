/*
 * norvane: SIMD kernels for approximate-nearest-neighbour vector search.
 *
 * Every kernel exists for three instruction sets (SSE4.2, AVX2, AVX-512).
 * The library picks one set when it is loaded (the processor's best, capped
 * by the environment variable NORVANE_MAX_ISA) and every export below
 * forwards to that set. Results are bit-for-bit reproducible on one set and
 * may differ in the last bits between sets.
 *
 * Conventions for all kernels:
 *  - Vectors are contiguous IEEE-754 single-precision floats; no alignment is
 *    required. Offsets count elements, never bytes.
 *  - Nothing is validated: the caller guarantees that every pointer, offset
 *    and length describes readable (or, for outputs, writable) memory.
 *    Exactly the described ranges are read and written, nothing around them.
 *  - Kernels are pure functions of their arguments (apart from the output
 *    range they are given), keep no state and are safe to call from any
 *    number of threads at once.
 */
#ifndef NORVANE_SIMD_H_
#define NORVANE_SIMD_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NORVANE_API __attribute__((visibility("default")))
#else
#define NORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Float vector similarity ------------------------------------------
 * Each export's doc gives, in fixed fields: what it computes, the ranges it
 * reads and writes, the layout it expects, and what degenerate inputs give.
 * N below is the lane count of the active kernel set (4, 8 or 16). */

/* cosine_f32
 *   Computes: dot / sqrt(|a|^2 * |b|^2) of a[a_offset .. a_offset+length) and
 *             b[b_offset .. b_offset+length); the squared norms are
 *             multiplied before the one square root. Not clamped to [-1, 1].
 *   Reads:    exactly those two ranges. Writes: nothing.
 *   Degenerate inputs: length 0 or a zero vector on either side gives NaN;
 *             |a|^2 * |b|^2 overflowing to infinity gives 0 (or NaN). */
NORVANE_API float cosine_f32(const float* a, size_t a_offset, const float* b,
                             size_t b_offset, size_t length);

/* dot_product_f32
 *   Computes: sum of a[a_offset+i] * b[b_offset+i] for i < length.
 *   Reads:    exactly those two ranges. Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; infinity times zero gives NaN. */
NORVANE_API float dot_product_f32(const float* a, size_t a_offset,
                                  const float* b, size_t b_offset,
                                  size_t length);

/* euclidean_f32
 *   Computes: sum of (a[a_offset+i] - b[b_offset+i])^2 for i < length, the
 *             squared distance: no square root is taken.
 *   Reads:    exactly those two ranges. Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; infinity minus infinity gives NaN. */
NORVANE_API float euclidean_f32(const float* a, size_t a_offset,
                                const float* b, size_t b_offset,
                                size_t length);

/* ---- Element-wise vector operations ------------------------------------
 * Layout: dst and src point at their first element (no offsets) and hold
 * length floats; src may equal dst, a partial overlap is not supported.
 * Each element is one IEEE operation, so the in-place results are the same
 * on every kernel set (apart from NaN payloads). */

/* add_in_place_f32
 *   Computes: dst[i] = dst[i] + src[i] for i < length.
 *   Reads:    dst[0 .. length), src[0 .. length). Writes: dst[0 .. length).
 *   Degenerate inputs: length 0 touches nothing. */
NORVANE_API void add_in_place_f32(float* dst, const float* src, size_t length);

/* add_scalar_in_place_f32
 *   Computes: dst[i] = dst[i] + value for i < length.
 *   Reads and writes: dst[0 .. length).
 *   Degenerate inputs: adding -0.0 leaves every element's bits unchanged. */
NORVANE_API void add_scalar_in_place_f32(float* dst, float value,
                                         size_t length);

/* sub_in_place_f32
 *   Computes: dst[i] = dst[i] - src[i] for i < length.
 *   Reads:    dst[0 .. length), src[0 .. length). Writes: dst[0 .. length).
 *   Degenerate inputs: length 0 touches nothing. */
NORVANE_API void sub_in_place_f32(float* dst, const float* src, size_t length);

/* sub_scalar_in_place_f32
 *   Computes: dst[i] = dst[i] - value for i < length.
 *   Reads and writes: dst[0 .. length).
 *   Degenerate inputs: a NaN value makes every element NaN. */
NORVANE_API void sub_scalar_in_place_f32(float* dst, float value,
                                         size_t length);

/* max_f32
 *   Computes: the largest of values[0 .. length) and -FLT_MAX, with
 *             Max(x, y) = x > y ? x : y in a fixed order: whole N-lane
 *             blocks (accumulator first), a fixed lane maximum, then the
 *             last length mod N elements one by one (element first).
 *   Reads:    values[0 .. length). Writes: nothing.
 *   Degenerate inputs: length 0, or only -infinity, gives -FLT_MAX. A NaN
 *             among the last length mod N elements is ignored; whether a NaN
 *             in a whole block survives depends on its lane; ties keep the
 *             block's element within blocks and the running maximum in the
 *             tail. */
NORVANE_API float max_f32(const float* values, size_t length);

/* min_in_place_f32
 *   Computes: dst[i] = dst[i] < src[i] ? dst[i] : src[i] for i < length.
 *   Reads:    dst[0 .. length), src[0 .. length). Writes: dst[0 .. length).
 *   Degenerate inputs: a NaN on either side, or two zeros of any sign, give
 *             src[i]. */
NORVANE_API void min_in_place_f32(float* dst, const float* src, size_t length);

/* ---- Product quantization ----------------------------------------------- */

NORVANE_API float assemble_and_sum_f32(const float* partial_sums,
                                       int cluster_count,
                                       const unsigned char* codes,
                                       int codes_offset,
                                       size_t subspace_count);

NORVANE_API float assemble_and_sum_pq_f32(const float* pair_partial_sums,
                                          size_t subspace_count,
                                          const unsigned char* codes_a,
                                          int codes_a_offset,
                                          const unsigned char* codes_b,
                                          int codes_b_offset,
                                          int cluster_count);

NORVANE_API float pq_decoded_cosine_similarity_f32(
    const unsigned char* codes, int codes_offset, size_t subspace_count,
    int cluster_count, const float* dot_partial_sums,
    const float* magnitude_partial_sums, float query_magnitude);

NORVANE_API void calculate_partial_sums_dot_f32(const float* codebook,
                                                int subspace_index,
                                                size_t subspace_size,
                                                int cluster_count,
                                                const float* query,
                                                int query_offset,
                                                float* partial_sums);

NORVANE_API void calculate_partial_sums_euclidean_f32(const float* codebook,
                                                      int subspace_index,
                                                      size_t subspace_size,
                                                      int cluster_count,
                                                      const float* query,
                                                      int query_offset,
                                                      float* partial_sums);

NORVANE_API void calculate_partial_sums_self_magnitude_f32(
    const float* codebook, int subspace_index, size_t subspace_size,
    int cluster_count, float* partial_sums);

/* ---- NVQ: non-uniform 8-bit scalar quantization ------------------------- */

NORVANE_API void nvq_quantize_8bit(const float* values, size_t length,
                                   float growth_rate, float midpoint,
                                   float min_value, float max_value,
                                   unsigned char* codes);

NORVANE_API float nvq_loss(const float* values, size_t length,
                           float growth_rate, float midpoint, float min_value,
                           float max_value, int bits);

NORVANE_API float nvq_uniform_loss(const float* values, size_t length,
                                   float min_value, float max_value, int bits);

NORVANE_API float nvq_square_l2_distance_8bit(const float* query,
                                              const unsigned char* codes,
                                              size_t length, float growth_rate,
                                              float midpoint, float min_value,
                                              float max_value);

NORVANE_API float nvq_dot_product_8bit(const float* query,
                                       const unsigned char* codes,
                                       size_t length, float growth_rate,
                                       float midpoint, float min_value,
                                       float max_value);

NORVANE_API int64_t nvq_cosine_8bit_packed(const float* query,
                                           const unsigned char* codes,
                                           size_t length, float growth_rate,
                                           float midpoint, float min_value,
                                           float max_value,
                                           const float* centroid);

NORVANE_API void nvq_shuffle_query_in_place_8bit(float* query, size_t length);

/* ---- Dispatch queries ----------------------------------------------------- */

/* norvane_simd_get_active_isa
 *   Returns: the name of the active ISA level: "sse42", "avx2", "avx3",
 *            "avx3_dl" or "avx3_spr". Never NULL; static storage, not to be
 *            freed. */
NORVANE_API const char* norvane_simd_get_active_isa(void);

/* norvane_simd_get_max_isa_env
 *   Returns: the accepted NORVANE_MAX_ISA cap as the library's own copy of the
 *            level name, or NULL when the variable was unset or held anything
 *            but one of the five names. */
NORVANE_API const char* norvane_simd_get_max_isa_env(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NORVANE_SIMD_H_ */

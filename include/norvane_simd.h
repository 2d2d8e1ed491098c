// SPDX-License-Identifier: Apache-2.0
/*
 * norvane: SIMD kernels for approximate-nearest-neighbour vector search.
 *
 * Every kernel exists for three instruction sets (SSE4.2, AVX2, AVX-512).
 * The library picks one set when it is loaded (the processor's best, capped
 * by the environment variable NORVANE_MAX_ISA) and every export below
 * forwards to that set. Results are bit-for-bit reproducible on one set and
 * may differ in the last bits between sets.
 *
 * Processor floor: x86-64 with SSE3, SSSE3 and SSE4.1. The library loads on
 * any x86-64 and binds its lowest set without a check; below the floor a
 * kernel dies of an illegal instruction (CPUID.1:ECX bits 0, 9, 19 tell).
 *
 * Floating-point environment: the bit-for-bit promise holds under the
 * default MXCSR (round to nearest, no FTZ, no DAZ). The kernels never set
 * it; under other settings results follow them (with DAZ, max_f32 of
 * subnormals gives +0.0).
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

/* The version of these headers. A host can check it at compile time; the
 * search library's norvane_version() reports the loaded one at run time.
 * The build refuses to configure when these differ from the project's. */
#define NORVANE_VERSION_MAJOR 0
#define NORVANE_VERSION_MINOR 1
#define NORVANE_VERSION_PATCH 0
#define NORVANE_VERSION_STRING "0.1.0"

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
NORVANE_API float cosine_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                             size_t length);

/* dot_product_f32
 *   Computes: sum of a[a_offset+i] * b[b_offset+i] for i < length.
 *   Reads:    exactly those two ranges. Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; infinity times zero gives NaN. */
NORVANE_API float dot_product_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                                  size_t length);

/* euclidean_f32
 *   Computes: sum of (a[a_offset+i] - b[b_offset+i])^2 for i < length, the
 *             squared distance: no square root is taken.
 *   Reads:    exactly those two ranges. Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; infinity minus infinity gives NaN. */
NORVANE_API float euclidean_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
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
NORVANE_API void add_scalar_in_place_f32(float* dst, float value, size_t length);

/* sub_in_place_f32
 *   Computes: dst[i] = dst[i] - src[i] for i < length.
 *   Reads:    dst[0 .. length), src[0 .. length). Writes: dst[0 .. length).
 *   Degenerate inputs: length 0 touches nothing. */
NORVANE_API void sub_in_place_f32(float* dst, const float* src, size_t length);

/* sub_scalar_in_place_f32
 *   Computes: dst[i] = dst[i] - value for i < length.
 *   Reads and writes: dst[0 .. length).
 *   Degenerate inputs: a NaN value makes every element NaN. */
NORVANE_API void sub_scalar_in_place_f32(float* dst, float value, size_t length);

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

/* ---- Product quantization -----------------------------------------------
 * A vector is cut into subspace_count consecutive slices (subspaces); each
 * subspace m has a codebook of cluster_count centroids of subspace_size
 * floats, row-major (centroid i at codebook[i * subspace_size]). A PQ code
 * is one unsigned byte per subspace, byte m naming a centroid of subspace m
 * (so every byte is below cluster_count, and cluster_count <= 256 where
 * codes select entries). cluster_count, subspace_index and all offsets are
 * signed 32-bit, and a gather takes table indices as 32-bit lanes, so the
 * caller keeps every index a call forms below 2^31.
 *
 * Partial-sum table: row m holds subspace m's score against each centroid,
 *   entry (m, i) at element m * cluster_count + i. Dot, Euclidean and
 *   self-magnitude tables share this layout.
 * Pair table (built by the host): per subspace one block of
 *   T = cluster_count * (cluster_count + 1) / 2 floats, block m at m * T,
 *   holding the upper triangle (diagonal included) of a symmetric
 *   cluster_count x cluster_count table row by row: the pair {u, v} with
 *   u <= v is element u * cluster_count - u * (u - 1) / 2 + (v - u) of its
 *   block, and (v, u) shares that entry. For cluster_count 4 the block is
 *   (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3).
 *
 * The sums over codes add whole blocks of V positions lane by lane, take a
 * fixed lane sum, then add the remaining positions one at a time in order;
 * V (4, 8 or 16) depends on the kernel set and on subspace_count, so which
 * positions are summed in lanes, and so the last bits, differ between sets. */

/* assemble_and_sum_f32
 *   Computes: the sum over j < subspace_count of
 *             partial_sums[j * cluster_count + codes[codes_offset + j]]: with
 *             a query's dot (or Euclidean) table, the dot product with (or
 *             squared distance to) the vector the code decodes to.
 *   Reads:    codes[codes_offset .. codes_offset + subspace_count) and the
 *             one selected entry of each row. Writes: nothing.
 *   Layout:   the partial-sum table above.
 *   Degenerate inputs: subspace_count 0 gives +0.0 and reads nothing. */
NORVANE_API float assemble_and_sum_f32(const float* partial_sums, int cluster_count,
                                       const unsigned char* codes, int codes_offset,
                                       size_t subspace_count);

/* assemble_and_sum_pq_f32
 *   Computes: the sum over j < subspace_count of pair_partial_sums[j * T +
 *             pair index of (a_j, b_j)], a_j = codes_a[codes_a_offset + j],
 *             b_j = codes_b[codes_b_offset + j]: with a table of squared
 *             centroid distances, the squared distance between the two
 *             decoded vectors. Exchanging the two codes changes no bit.
 *   Reads:    both codes' subspace_count bytes and one entry per block.
 *             Writes: nothing.
 *   Layout:   the pair table above; equal bytes read the diagonal entry.
 *   Degenerate inputs: subspace_count 0 gives +0.0; with cluster_count 1
 *             (T = 1) the result is the sum of the first subspace_count
 *             table elements. */
NORVANE_API float assemble_and_sum_pq_f32(const float* pair_partial_sums, size_t subspace_count,
                                          const unsigned char* codes_a, int codes_a_offset,
                                          const unsigned char* codes_b, int codes_b_offset,
                                          int cluster_count);

/* pq_decoded_cosine_similarity_f32
 *   Computes: D / sqrt(query_magnitude * M) with D the sum of the selected
 *             entries of dot_partial_sums (a query's dot table) and M that of
 *             magnitude_partial_sums (the codebooks' self-magnitude table),
 *             both selected by codes[codes_offset + j] as in
 *             assemble_and_sum_f32 and summed in blocks of N positions.
 *             query_magnitude is the query's squared norm (no root). The
 *             product is rounded, then its one square root, then the one
 *             division. Not clamped to [-1, 1].
 *   Reads:    subspace_count code bytes and one entry per row of each table.
 *             Writes: nothing.
 *   Layout:   two partial-sum tables of the same cluster_count.
 *   Degenerate inputs: no guard: subspace_count 0 gives NaN (0 / 0); a zero
 *             query_magnitude gives +-infinity with the sign of D (NaN for a
 *             zero D); a negative product gives NaN and sets errno to EDOM
 *             (the square root is then taken by the math library). */
NORVANE_API float pq_decoded_cosine_similarity_f32(const unsigned char* codes, int codes_offset,
                                                   size_t subspace_count, int cluster_count,
                                                   const float* dot_partial_sums,
                                                   const float* magnitude_partial_sums,
                                                   float query_magnitude);

/* calculate_partial_sums_dot_f32
 *   Computes: row subspace_index of a dot table: entry i is the dot product
 *             of centroid i with the query slice
 *             query[query_offset .. query_offset + subspace_size). Centroids
 *             of 2, 4, 8 or 16 floats that fit a vector are scored several
 *             per vector with separately rounded products; every other
 *             centroid gets exactly dot_product_f32's value.
 *   Reads:    codebook[0 .. cluster_count * subspace_size) and the slice;
 *             nothing of the table.
 *   Writes:   exactly partial_sums[r0 .. r0 + cluster_count), r0 =
 *             subspace_index * cluster_count, each entry once.
 *   Layout:   partial_sums points at row 0 of the partial-sum table; call
 *             once per subspace, in any order, with that subspace's codebook
 *             and slice offset.
 *   Degenerate inputs: cluster_count <= 0 reads and writes nothing;
 *             subspace_size 0 writes +0.0 entries and reads nothing. */
NORVANE_API void calculate_partial_sums_dot_f32(const float* codebook, int subspace_index,
                                                size_t subspace_size, int cluster_count,
                                                const float* query, int query_offset,
                                                float* partial_sums);

/* calculate_partial_sums_euclidean_f32
 *   Computes: as calculate_partial_sums_dot_f32, with entry i the squared
 *             Euclidean distance of centroid i from the slice (no root),
 *             exactly euclidean_f32's value off the grouped sizes.
 *   Reads, Writes, Layout, Degenerate inputs: as the dot kernel. */
NORVANE_API void calculate_partial_sums_euclidean_f32(const float* codebook, int subspace_index,
                                                      size_t subspace_size, int cluster_count,
                                                      const float* query, int query_offset,
                                                      float* partial_sums);

/* calculate_partial_sums_self_magnitude_f32
 *   Computes: row subspace_index of a self-magnitude table: entry i is
 *             centroid i's sum of squares. Independent of any query, so
 *             built once per codebook (for pq_decoded_cosine_similarity_f32).
 *             Off the grouped sizes: whole N-float blocks in lanes, a lane
 *             sum, then the last subspace_size mod N squares one at a time.
 *   Reads:    codebook[0 .. cluster_count * subspace_size).
 *   Writes:   exactly partial_sums[r0 .. r0 + cluster_count), as the dot kernel.
 *   Degenerate inputs: as the dot kernel. */
NORVANE_API void calculate_partial_sums_self_magnitude_f32(const float* codebook,
                                                           int subspace_index, size_t subspace_size,
                                                           int cluster_count, float* partial_sums);

/* ---- NVQ: non-uniform 8-bit scalar quantization -------------------------
 * An NVQ code stands for a value through a base-2 logistic curve. The four
 * parameters, always in this order:
 *   growth_rate  steepness per unit of value / range; non-zero, either sign
 *                (a negative one mirrors the curve, codes still rise with
 *                the value);
 *   midpoint     centre of the curve as a multiple of the range, measured
 *                from zero: the curve is centred at range * midpoint;
 *   min_value    lower end of the range, encoded as code 0;
 *   max_value    upper end, encoded as code 255,
 * with range = max_value - min_value and t(x) = growth_rate *
 * (x / range - midpoint). Codes are equally spaced in the logistic domain
 * between the curve's values at min_value and max_value, so they are dense
 * where the curve is steep. 2^t is approximated by its chord between powers
 * of two and log2 likewise; both hold while t stays in [-126, 128) for the
 * values and both range ends. No parameter is checked.
 *
 * Shuffled query layout (N = 4, 8 or 16 lanes of the active kernel set):
 * the scoring kernels read each block of 4N codes as N 32-bit words and
 * score byte j of every word together, so inside every full block of 4N
 * elements (starting at a multiple of 4N) position j*N + r holds element
 * 4r + j, for j = 0..3 and r = 0..N-1; the last length mod 4N elements stay
 * in natural order. For N = 4 one block of 16 elements e0 .. e15 becomes
 *
 *     position:  0   1   2   3    4   5   6   7    8   9  10  11   12  13  14  15
 *     element:  e0  e4  e8 e12   e1  e5  e9 e13   e2  e6 e10 e14   e3  e7 e11 e15
 *
 * (the 4 x 4 transpose); N = 8 and 16 read 8 and 16 rows of 4 the same way.
 * The layout depends on N, so a shuffled query (or centroid) is valid only
 * for the kernel set that shuffled it: shuffle it in the process that scores
 * with it, and never store it. Codes themselves are always in element
 * order. */

/* nvq_quantize_8bit
 *   Computes: the code of each value: its logistic-domain position on 255
 *             equal steps between the ends of the range, rounded half up
 *             and clamped to [0, 255].
 *   Parameters: values, length, growth_rate, midpoint, min_value, max_value,
 *             codes.
 *   Reads:    values[0 .. length). Writes: codes[0 .. length), byte i the code
 *             of values[i]; no byte past codes[length - 1] is touched.
 *   Degenerate inputs: length 0 writes nothing. Values outside the range
 *             encode as 0 or 255; NaN encodes as 0; with a positive
 *             growth_rate +infinity gives 255 and -infinity 0. A zero range
 *             or a zero growth_rate makes every code 0. */
NORVANE_API void nvq_quantize_8bit(const float* values, size_t length, float growth_rate,
                                   float midpoint, float min_value, float max_value,
                                   unsigned char* codes);

/* nvq_loss
 *   Computes: sum over the values of (x - x')^2, x' the reconstruction of x
 *             from the nearest of 2^bits - 1 equal logistic-domain steps
 *             (bits 8 is the stored codes' grid). Not divided by length. The
 *             level index is not clamped: a value outside the range meets the
 *             nearest level of the extended grid.
 *   Parameters: values, length, growth_rate, midpoint, min_value, max_value,
 *             bits (1 to 31).
 *   Reads:    values[0 .. length). Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; a NaN value gives NaN. A zero
 *             range (non-zero growth_rate) reconstructs every value as 0, so
 *             the sum of squares; a zero growth_rate gives NaN. bits outside
 *             1..31 (0 levels, or a shift taken modulo 32) give a sum with
 *             no meaning. */
NORVANE_API float nvq_loss(const float* values, size_t length, float growth_rate, float midpoint,
                           float min_value, float max_value, int bits);

/* nvq_uniform_loss
 *   Computes: the same sum for plain uniform quantization: 2^bits - 1 equal
 *             steps between min_value and max_value, halves rounded up, the
 *             level index not clamped.
 *   Parameters: values, length, min_value, max_value, bits (1 to 31).
 *   Reads:    values[0 .. length). Writes: nothing.
 *   Degenerate inputs: length 0 gives +0.0; a NaN value gives NaN; bits 0
 *             gives NaN. A zero range reconstructs every value as min_value,
 *             so the sum of (x - min_value)^2. */
NORVANE_API float nvq_uniform_loss(const float* values, size_t length, float min_value,
                                   float max_value, int bits);

/* nvq_square_l2_distance_8bit
 *   Computes: sum of (q - x')^2, x' the decoded value of each element's
 *             code; no square root.
 *   Parameters: query (shuffled layout), codes (element order), length,
 *             growth_rate, midpoint, min_value, max_value (those the codes
 *             were encoded with).
 *   Reads:    query[0 .. length), codes[0 .. length). Writes: nothing.
 *   Layout:   the query shuffled for this length (see above); below 4N
 *             elements the layouts coincide. An unshuffled query of 4N or
 *             more elements meets the wrong codes, undetected.
 *   Degenerate inputs: length 0 gives +0.0. A zero range (non-zero
 *             growth_rate) decodes every code to 0: the query's squared
 *             norm. A zero growth_rate gives NaN. */
NORVANE_API float nvq_square_l2_distance_8bit(const float* query, const unsigned char* codes,
                                              size_t length, float growth_rate, float midpoint,
                                              float min_value, float max_value);

/* nvq_dot_product_8bit
 *   Computes: sum of q * x', x' the decoded value of each element's code.
 *   Parameters, Reads, Layout: as nvq_square_l2_distance_8bit.
 *   Degenerate inputs: length 0 gives +0.0; a zero range (non-zero
 *             growth_rate) gives +0.0 for a finite query; a zero growth_rate
 *             gives NaN. */
NORVANE_API float nvq_dot_product_8bit(const float* query, const unsigned char* codes,
                                       size_t length, float growth_rate, float midpoint,
                                       float min_value, float max_value);

/* nvq_cosine_8bit_packed
 *   Computes: in one pass, with y = x' + centroid (x' the decoded value of
 *             each element's code), dot = sum of y * q and norm = sum of
 *             y * y: the two sums a cosine is formed from (the query's own
 *             norm is the caller's). Nothing is divided.
 *   Parameters: query, codes, length, growth_rate, midpoint, min_value,
 *             max_value, centroid.
 *   Reads:    query, centroid and codes, each [0 .. length). Writes: nothing.
 *   Layout:   query and centroid both shuffled for this length (see above);
 *             codes in element order.
 *   Result:   the IEEE-754 bits of norm in bits 32-63 and of dot in bits
 *             0-31. Unpack with
 *                 uint32_t lo = (uint32_t)r, hi = (uint32_t)((uint64_t)r >> 32);
 *                 memcpy(&dot, &lo, 4); memcpy(&norm, &hi, 4);
 *   Degenerate inputs: length 0 gives 0 (both +0.0). With an all-zero
 *             centroid dot equals nvq_dot_product_8bit and norm the
 *             nvq_square_l2_distance_8bit of an all-zero query. A zero
 *             reconstruction gives norm +0.0; a zero growth_rate makes both
 *             halves NaN. */
NORVANE_API int64_t nvq_cosine_8bit_packed(const float* query, const unsigned char* codes,
                                           size_t length, float growth_rate, float midpoint,
                                           float min_value, float max_value, const float* centroid);

/* nvq_shuffle_query_in_place_8bit
 *   Computes: rearranges query into the shuffled layout of the active kernel
 *             set (see above), moving raw 32-bit patterns (NaN payloads,
 *             signed zeros and subnormals intact). Apply it exactly once:
 *             only with 4 lanes is it its own inverse.
 *   Parameters: query, length (the length the scoring calls will use).
 *   Reads and writes: query[0 .. length); no heap memory.
 *   Degenerate inputs: length below 4N changes nothing; the last
 *             length mod 4N elements, and the first and last element of
 *             every block, stay where they are. */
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

// SPDX-License-Identifier: Apache-2.0
/*
 * norvane search: one query against many stored vectors, many queries
 * against many, and the k best rows per query.
 *
 * Every score a call here returns is, bit for bit, what the matching single
 * call of norvane_simd.h returns for the same pair on the same kernel set,
 * whatever the count, the strides or the number of threads calling. The
 * library binds, when it is loaded, to the kernel set that libnorvane chose
 * in this process, so NORVANE_MAX_ISA caps both.
 *
 * Linking: libnorvane_search (which needs libnorvane). CMake: the target
 * norvane::norvane_search of the norvane package. pkg-config: norvane-search
 * (it requires norvane).
 *
 * Conventions for all calls:
 *  - Pointers point at a vector's first element; strides and lengths count
 *    elements (bytes for codes), never bytes of floats. Row i of `rows`
 *    starts at rows + i * row_stride. No alignment is required.
 *  - Nothing is validated: the caller guarantees that every described range
 *    is readable (or, for outputs, writable). Exactly those ranges are read
 *    and written, nothing around them; strides above the length leave the
 *    gaps unread.
 *  - A count of 0 writes nothing. A length of 0 gives what the single call
 *    gives for length 0.
 *  - No call starts threads, allocates on the heap or keeps state; any
 *    number of threads may call at once.
 *  - Each call's scratch lives on the calling thread's stack, a fixed
 *    amount whatever the counts: up to about 50 KB (the PQ code sums'
 *    code tiles), about 18 KB for the float cross calls and 23-42 KB for
 *    knn. A thread with a very small stack must leave that much free.
 *  - For scoring against a query, the query is the single call's first
 *    vector (a) and the row its second (b).
 */
#ifndef NORVANE_SEARCH_H_
#define NORVANE_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include "norvane_simd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Metrics for norvane_knn_f32. */
#define NORVANE_METRIC_L2 0     /* euclidean_f32: smaller is better */
#define NORVANE_METRIC_DOT 1    /* dot_product_f32: larger is better */
#define NORVANE_METRIC_COSINE 2 /* cosine_f32: larger is better */

/* norvane_version
 *   Computes: the library's version, "MAJOR.MINOR.PATCH".
 *   Reads, Writes: nothing. The string is static; do not free it. */
NORVANE_API const char* norvane_version(void);

/* norvane_search_active_isa
 *   Computes: the kernel set this library bound to when it was loaded:
 *             "sse42", "avx2" or "avx3" (the set of libnorvane's level).
 *   Reads, Writes: nothing. The string is static; do not free it. */
NORVANE_API const char* norvane_search_active_isa(void);

/* ---- One query against many rows -------------------------------------- */

/* norvane_dot_product_f32_rows
 *   Computes: out[i] = dot_product_f32(query, 0, rows + i * row_stride, 0,
 *             length) for i < count.
 *   Reads:    query[0 .. length) and, for each i < count,
 *             rows[i * row_stride .. i * row_stride + length).
 *   Writes:   out[0 .. count).
 *   Layout:   row_stride >= length (rows may also overlap, stride 0 repeats
 *             one row); out must not overlap the inputs.
 *   Degenerate inputs: count 0 writes nothing; length 0 gives +0.0 for every
 *             row. */
NORVANE_API void norvane_dot_product_f32_rows(const float* query, const float* rows,
                                              size_t row_stride, size_t length, size_t count,
                                              float* out);

/* norvane_euclidean_f32_rows
 *   Computes: out[i] = euclidean_f32(query, 0, rows + i * row_stride, 0,
 *             length), the squared distance (no square root).
 *   Reads, Writes, Layout: as norvane_dot_product_f32_rows.
 *   Degenerate inputs: count 0 writes nothing; length 0 gives +0.0. */
NORVANE_API void norvane_euclidean_f32_rows(const float* query, const float* rows,
                                            size_t row_stride, size_t length, size_t count,
                                            float* out);

/* norvane_cosine_f32_rows
 *   Computes: out[i] = cosine_f32(query, 0, rows + i * row_stride, 0, length).
 *   Reads, Writes, Layout: as norvane_dot_product_f32_rows.
 *   Degenerate inputs: count 0 writes nothing; length 0 or a zero vector
 *             gives NaN, as cosine_f32 does. */
NORVANE_API void norvane_cosine_f32_rows(const float* query, const float* rows, size_t row_stride,
                                         size_t length, size_t count, float* out);

/* ---- Many queries against many rows ----------------------------------- */

/* norvane_dot_product_f32_cross
 *   Computes: out[q * out_stride + r] = dot_product_f32(queries + q *
 *             query_stride, 0, rows + r * row_stride, 0, length) for
 *             q < query_count, r < row_count.
 *   Reads:    query q at queries[q * query_stride ..) and row r at
 *             rows[r * row_stride ..), length elements each.
 *   Writes:   out[q * out_stride .. q * out_stride + row_count) for each q;
 *             the gaps between (out_stride > row_count) are left untouched.
 *   Layout:   query_stride, row_stride >= length; out_stride >= row_count.
 *   Degenerate inputs: query_count or row_count 0 writes nothing; length 0
 *             gives +0.0. */
NORVANE_API void norvane_dot_product_f32_cross(const float* queries, size_t query_stride,
                                               size_t query_count, const float* rows,
                                               size_t row_stride, size_t row_count, size_t length,
                                               float* out, size_t out_stride);

/* norvane_euclidean_f32_cross
 *   Computes: as norvane_dot_product_f32_cross with euclidean_f32.
 *   Reads, Writes, Layout: as norvane_dot_product_f32_cross.
 *   Degenerate inputs: as norvane_dot_product_f32_cross. */
NORVANE_API void norvane_euclidean_f32_cross(const float* queries, size_t query_stride,
                                             size_t query_count, const float* rows,
                                             size_t row_stride, size_t row_count, size_t length,
                                             float* out, size_t out_stride);

/* norvane_cosine_f32_cross
 *   Computes: as norvane_dot_product_f32_cross with cosine_f32.
 *   Reads, Writes, Layout: as norvane_dot_product_f32_cross.
 *   Degenerate inputs: counts 0 write nothing; length 0 gives NaN. */
NORVANE_API void norvane_cosine_f32_cross(const float* queries, size_t query_stride,
                                          size_t query_count, const float* rows, size_t row_stride,
                                          size_t row_count, size_t length, float* out,
                                          size_t out_stride);

/* ---- The k best rows per query ---------------------------------------- */

/* norvane_knn_f32
 *   Computes: for each query q, the k best rows by the metric's score (the
 *             single call's bits): NORVANE_METRIC_L2 keeps the smallest
 *             euclidean_f32, NORVANE_METRIC_DOT the largest dot_product_f32,
 *             NORVANE_METRIC_COSINE the largest cosine_f32. Equal scores go
 *             to the lower row index; NaN ranks after every number (NaNs
 *             among themselves by row index). Sorted best first.
 *   Reads:    queries and rows as norvane_dot_product_f32_cross.
 *   Writes:   out_ids[q * k .. q * k + k) and out_scores[q * k .. q * k + k)
 *             for each q < query_count: row index and score.
 *   Layout:   row-major results, k per query.
 *   Degenerate inputs: when k > row_count, places row_count .. k-1 of each
 *             query get id -1 and score +INFINITY (L2) or -INFINITY (dot,
 *             cosine); they rank after every row, NaN included. query_count
 *             0 or k 0 writes nothing. An unknown metric writes nothing.
 *             Uses no heap memory and a fixed amount of stack (above). */
NORVANE_API void norvane_knn_f32(int metric, const float* queries, size_t query_stride,
                                 size_t query_count, const float* rows, size_t row_stride,
                                 size_t row_count, size_t length, size_t k, int64_t* out_ids,
                                 float* out_scores);

/* ---- Product-quantised codes ------------------------------------------ */

/* norvane_assemble_and_sum_f32_rows
 *   Computes: out[i] = assemble_and_sum_f32(table, cluster_count,
 *             codes + i * code_stride, 0, subspace_count) for i < count.
 *   Reads:    codes[i * code_stride .. + subspace_count) for i < count and
 *             the entries of table those bytes select.
 *   Writes:   out[0 .. count).
 *   Layout:   table as assemble_and_sum_f32's partial sums (subspace_count
 *             rows of cluster_count); code_stride >= subspace_count bytes.
 *   Degenerate inputs: count 0 writes nothing; subspace_count 0 gives +0.0. */
NORVANE_API void norvane_assemble_and_sum_f32_rows(const float* table, int cluster_count,
                                                   const unsigned char* codes, size_t code_stride,
                                                   int subspace_count, size_t count, float* out);

/* norvane_assemble_and_sum_f32_ids
 *   Computes: out[i] = assemble_and_sum_f32(table, cluster_count,
 *             codes + ids[i] * code_stride, 0, subspace_count) for i < count:
 *             the codes of a candidate list, in the list's order.
 *   Reads:    ids[0 .. count), the subspace_count bytes of each listed code
 *             and the entries of table those bytes select.
 *   Writes:   out[0 .. count).
 *   Layout:   as norvane_assemble_and_sum_f32_rows; every id is >= 0 and
 *             names a code the caller holds (ids may repeat, in any order).
 *   Degenerate inputs: count 0 writes nothing; subspace_count 0 (or below)
 *             gives +0.0. */
NORVANE_API void norvane_assemble_and_sum_f32_ids(const float* table, int cluster_count,
                                                  const unsigned char* codes, size_t code_stride,
                                                  int subspace_count, const int64_t* ids,
                                                  size_t count, float* out);

/* norvane_assemble_and_sum_f32_cross
 *   Computes: out[q * out_stride + i] = assemble_and_sum_f32(tables + q *
 *             table_stride, cluster_count, codes + i * code_stride, 0,
 *             subspace_count) for q < table_count and i < code_count: many
 *             queries' tables against the same codes in one call.
 *   Reads:    each table's subspace_count x cluster_count entries that the
 *             codes select; each code's subspace_count bytes.
 *   Writes:   out[q * out_stride .. + code_count) for q < table_count; the
 *             gaps up to out_stride are left as they are.
 *   Layout:   table q starts table_stride floats after table q - 1
 *             (table_stride >= subspace_count * cluster_count); out_stride
 *             >= code_count; code_stride >= subspace_count bytes.
 *   Degenerate inputs: table_count or code_count 0 writes nothing;
 *             subspace_count 0 (or below) gives +0.0. */
NORVANE_API void norvane_assemble_and_sum_f32_cross(const float* tables, size_t table_stride,
                                                    size_t table_count, int cluster_count,
                                                    const unsigned char* codes, size_t code_stride,
                                                    int subspace_count, size_t code_count,
                                                    float* out, size_t out_stride);

/* norvane_pq_decoded_cosine_similarity_f32_rows
 *   Computes: out[i] = pq_decoded_cosine_similarity_f32(codes + i *
 *             code_stride, 0, subspace_count, cluster_count, dot_table,
 *             magnitude_table, query_magnitude) for i < count.
 *   Reads:    each code's subspace_count bytes and the entries they select.
 *   Writes:   out[0 .. count).
 *   Layout:   as pq_decoded_cosine_similarity_f32; code_stride >=
 *             subspace_count bytes.
 *   Degenerate inputs: count 0 writes nothing; otherwise as the single call
 *             (subspace_count 0 gives NaN). */
NORVANE_API void norvane_pq_decoded_cosine_similarity_f32_rows(
    const unsigned char* codes, size_t code_stride, int subspace_count, int cluster_count,
    const float* dot_table, const float* magnitude_table, float query_magnitude, size_t count,
    float* out);

/* ---- NVQ 8-bit codes -------------------------------------------------- */

/* norvane_nvq_square_l2_distance_8bit_rows
 *   Computes: out[i] = nvq_square_l2_distance_8bit(shuffled_query, codes +
 *             i * code_stride, length, p[0], p[1], p[2], p[3]) with
 *             p = params + 4 * i (growth_rate, midpoint, min_value,
 *             max_value) for i < count.
 *   Reads:    shuffled_query[0 .. length), codes[i * code_stride .. + length)
 *             and params[4 * i .. 4 * i + 4) for i < count.
 *   Writes:   out[0 .. count).
 *   Layout:   the query shuffled for this length, as for the single call;
 *             code_stride >= length bytes.
 *   Degenerate inputs: count 0 writes nothing; otherwise as the single call. */
NORVANE_API void norvane_nvq_square_l2_distance_8bit_rows(const float* shuffled_query,
                                                          const unsigned char* codes,
                                                          size_t code_stride, size_t length,
                                                          const float* params, size_t count,
                                                          float* out);

/* norvane_nvq_dot_product_8bit_rows
 *   Computes: as norvane_nvq_square_l2_distance_8bit_rows with
 *             nvq_dot_product_8bit.
 *   Reads, Writes, Layout: as norvane_nvq_square_l2_distance_8bit_rows.
 *   Degenerate inputs: count 0 writes nothing; otherwise as the single call. */
NORVANE_API void norvane_nvq_dot_product_8bit_rows(const float* shuffled_query,
                                                   const unsigned char* codes, size_t code_stride,
                                                   size_t length, const float* params, size_t count,
                                                   float* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NORVANE_SEARCH_H_ */

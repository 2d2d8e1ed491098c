// SPDX-License-Identifier: Apache-2.0
/* Reads one case a line from stdin and prints the C library's result for it, so
 * the Java tests can compare the binding with the library's own bits.
 *
 * A line is a call name, a seed, the call's integer arguments and, for NVQ, its
 * four parameters as float bit patterns in hex. Every input array is drawn, in
 * the order the call takes them, from one splitmix64 stream started at the seed;
 * the Java side (Cases.java) draws the same values. A float result prints as its
 * bit pattern, an array result as the FNV-1a hash of its bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvane_simd.h"

// The whole generator is this one counter, passed by pointer to each helper that draws. The order
// of draws therefore decides the values, and swapping two allocations in main changes both arrays.
typedef struct {
  uint64_t state;
} Stream;

// Advances the state by a fixed step that wraps modulo 2^64, then scrambles a copy. The state
// itself stays unscrambled, so a seed of zero works like any other.
static uint64_t next(Stream* s) {
  uint64_t z = (s->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* A float in [-1, 1) with 24 random bits: exact in both languages. */
static float unit(Stream* s) { return (float)(next(s) >> 40) * 0x1p-23f - 1.0f; }

// Draws n floats into a buffer the caller frees. With n zero it still allocates one element but
// draws nothing, so the stream does not move.
static float* floats(Stream* s, long n) {
  float* v = malloc((size_t)(n > 0 ? n : 1) * sizeof(float));
  for (long i = 0; i < n; i++) v[i] = unit(s);
  return v;
}

// Takes one draw per code and reduces its upper half modulo clusters, giving values from 0 to
// clusters - 1. clusters must lie in 1 to 256: zero would divide by zero, and larger indexes would
// be cut to a byte.
static unsigned char* codes(Stream* s, long n, long clusters) {
  unsigned char* v = malloc((size_t)(n > 0 ? n : 1));
  for (long i = 0; i < n; i++) v[i] = (unsigned char)((next(s) >> 32) % (uint64_t)clusters);
  return v;
}

// Empty input returns the starting constant, so a zero-length result still prints a well-defined
// hash.
static uint64_t fnv(const void* data, size_t bytes) {
  const unsigned char* p = data;
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Copying the bytes keeps differences that a float comparison hides, such as 0.0 against -0.0. For
// example, 1.0f gives 3f800000.
static uint32_t bits_of(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// The inverse of bits_of: parameters arrive as bits, so no decimal rounding can alter them.
static float float_of(const char* hex) {
  uint32_t u = (uint32_t)strtoul(hex, NULL, 16);
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

static void print_float(float f) { printf("%08x\n", bits_of(f)); }
static void print_hash(const void* data, size_t bytes) {
  printf("%016llx\n", (unsigned long long)fnv(data, bytes));
}

enum { MAX_FIELDS = 16 };

int main(void) {
  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    char* field[MAX_FIELDS];
    int count = 0;
    // strtok cuts the line in place, so the fields point into it and last only until the next
    // fgets.
    for (char* t = strtok(line, " \n"); t && count < MAX_FIELDS; t = strtok(NULL, " \n"))
      field[count++] = t;
    // A blank line, or a name without a seed, produces no output line at all.
    if (count < 2) continue;
    const char* name = field[0];
    Stream s = {strtoull(field[1], NULL, 10)};
    // Absent arguments read as zero. On NVQ lines a3 and a4 are parsed from hex parameter fields
    // and go unused.
    long a1 = count > 2 ? atol(field[2]) : 0, a2 = count > 3 ? atol(field[3]) : 0;
    long a3 = count > 4 ? atol(field[4]) : 0, a4 = count > 5 ? atol(field[5]) : 0;
    if (!strcmp(name, "dot") || !strcmp(name, "euclidean") || !strcmp(name, "cosine")) {
      // Each array holds its offset plus n elements, so the kernel's range ends exactly at the
      // buffer's end. With n = 5 and ao = 3, a has 8 floats and elements 3 to 7 are used. The
      // skipped prefix is drawn too, so changing ao also changes b.
      long n = a1, ao = a2, bo = a3;
      float* a = floats(&s, ao + n);
      float* b = floats(&s, bo + n);
      float r = !strcmp(name, "dot")         ? dot_product_f32(a, ao, b, bo, n)
                : !strcmp(name, "euclidean") ? euclidean_f32(a, ao, b, bo, n)
                                             : cosine_f32(a, ao, b, bo, n);
      print_float(r);
      free(a), free(b);
    } else if (!strcmp(name, "add") || !strcmp(name, "sub") || !strcmp(name, "min")) {
      long n = a1;
      // dst is both the first operand and the result, so it is drawn first and hashed after the
      // call.
      float* dst = floats(&s, n);
      float* src = floats(&s, n);
      if (!strcmp(name, "add"))
        add_in_place_f32(dst, src, n);
      else if (!strcmp(name, "sub"))
        sub_in_place_f32(dst, src, n);
      else
        min_in_place_f32(dst, src, n);
      print_hash(dst, n * sizeof(float));
      free(dst), free(src);
    } else if (!strcmp(name, "add_scalar") || !strcmp(name, "sub_scalar")) {
      long n = a1;
      float* dst = floats(&s, n);
      // The scalar comes from the stream after the array, not from the input line.
      float value = unit(&s);
      if (!strcmp(name, "add_scalar"))
        add_scalar_in_place_f32(dst, value, n);
      else
        sub_scalar_in_place_f32(dst, value, n);
      print_hash(dst, n * sizeof(float));
      free(dst);
    } else if (!strcmp(name, "max")) {
      float* v = floats(&s, a1);
      print_float(max_f32(v, a1));
      free(v);
    } else if (!strcmp(name, "partial_dot") || !strcmp(name, "partial_euclidean") ||
               !strcmp(name, "partial_magnitude")) {
      long m = a1, size = a2, clusters = a3, qo = a4;
      float* codebook = floats(&s, clusters * size);
      float* query = floats(&s, qo + size);
      // The table is prefilled with drawn values and hashed over all m + 1 rows, so a write
      // outside the intended row changes the output too. The query is drawn even for
      // partial_magnitude, which does not take it, to keep the table at the same stream position.
      float* table = floats(&s, (m + 1) * clusters);
      if (!strcmp(name, "partial_dot"))
        calculate_partial_sums_dot_f32(codebook, m, size, clusters, query, qo, table);
      else if (!strcmp(name, "partial_euclidean"))
        calculate_partial_sums_euclidean_f32(codebook, m, size, clusters, query, qo, table);
      else
        calculate_partial_sums_self_magnitude_f32(codebook, m, size, clusters, table);
      print_hash(table, (m + 1) * clusters * sizeof(float));
      free(codebook), free(query), free(table);
    } else if (!strcmp(name, "assemble")) {
      long clusters = a1, m = a2, off = a3;
      float* table = floats(&s, m * clusters);
      unsigned char* c = codes(&s, off + m, clusters);
      print_float(assemble_and_sum_f32(table, clusters, c, off, m));
      free(table), free(c);
    } else if (!strcmp(name, "assemble_pq")) {
      long clusters = a1, m = a2, ao = a3, bo = a4;
      // One entry per unordered pair of clusters, equal pairs included, for each subspace: 4
      // clusters give 4 * 5 / 2 = 10 entries.
      float* pairs = floats(&s, m * (clusters * (clusters + 1) / 2));
      unsigned char* a = codes(&s, ao + m, clusters);
      unsigned char* b = codes(&s, bo + m, clusters);
      print_float(assemble_and_sum_pq_f32(pairs, m, a, ao, b, bo, clusters));
      free(pairs), free(a), free(b);
    } else if (!strcmp(name, "pq_cosine")) {
      long clusters = a1, m = a2, off = a3;
      unsigned char* c = codes(&s, off + m, clusters);
      float* dots = floats(&s, m * clusters);
      float* mags = floats(&s, m * clusters);
      // Moves the magnitudes from [-1, 1) to [0, 2), so none is negative. The query magnitude
      // below lands in [0.5, 2.5) and cannot be zero.
      for (long i = 0; i < m * clusters; i++) mags[i] += 1.0f;
      float q = unit(&s) + 1.5f;
      print_float(pq_decoded_cosine_similarity_f32(c, off, m, clusters, dots, mags, q));
      free(c), free(dots), free(mags);
    } else if (!strcmp(name, "shuffle")) {
      float* q = floats(&s, a1);
      nvq_shuffle_query_in_place_8bit(q, a1);
      print_hash(q, a1 * sizeof(float));
      free(q);
    } else if (!strcmp(name, "uniform_loss")) {
      long n = a1, bits = a2;
      float* v = floats(&s, n);
      // This call has only two float parameters, in fields 4 and 5, so it needs its own branch
      // ahead of the four-parameter one.
      print_float(nvq_uniform_loss(v, n, float_of(field[4]), float_of(field[5]), bits));
      free(v);
    } else if (count >= 8) { /* NVQ calls with four parameters: fields 4..7 */
      long n = a1, bits = a2;
      float g = float_of(field[4]), mid = float_of(field[5]), lo = float_of(field[6]),
            hi = float_of(field[7]);
      float* v = floats(&s, n);
      if (!strcmp(name, "quantize")) {
        unsigned char* out = malloc((size_t)(n > 0 ? n : 1));
        nvq_quantize_8bit(v, n, g, mid, lo, hi, out);
        print_hash(out, n);
        free(out);
      } else if (!strcmp(name, "loss")) {
        print_float(nvq_loss(v, n, g, mid, lo, hi, bits));
      } else {
        // 256 clusters let the codes cover the full byte range.
        unsigned char* c = codes(&s, n, 256);
        if (!strcmp(name, "nvq_l2"))
          print_float(nvq_square_l2_distance_8bit(v, c, n, g, mid, lo, hi));
        else if (!strcmp(name, "nvq_dot"))
          print_float(nvq_dot_product_8bit(v, c, n, g, mid, lo, hi));
        else {
          // The centroid is drawn last, after the vector and the codes. The packed result is an
          // integer and prints as its raw 64 bits.
          float* centroid = floats(&s, n);
          printf("%016llx\n",
                 (unsigned long long)nvq_cosine_8bit_packed(v, c, n, g, mid, lo, hi, centroid));
          free(centroid);
        }
        free(c);
      }
      free(v);
    } else {
      // An unrecognised name still answers with one line, which keeps output in step with input.
      printf("unknown %s\n", name);
    }
    // Output to a pipe is normally block-buffered, so without the flush a caller waiting for this
    // answer before sending the next case would hang.
    fflush(stdout);
  }
  return 0;
}

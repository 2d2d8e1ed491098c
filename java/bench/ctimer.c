// SPDX-License-Identifier: Apache-2.0
/* The C side of the Java benchmark: times `calls` back-to-back calls of one
 * export from C on the very memory the Java side hands in (a heap array through
 * a critical downcall, or a native segment), and returns nanoseconds per call.
 * Loaded into the benchmark's JVM so its rounds interleave with the Java peers
 * on the same core. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <time.h>

#include "norvane_simd.h"

enum { KERNEL_DOT = 0, KERNEL_EUCLIDEAN = 1, KERNEL_ASSEMBLE = 2 };

/* Results land here so no call can be dropped as unused. */
volatile float norvane_ctimer_sink;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

__attribute__((visibility("default"))) double norvane_ctimer_pair(int kernel, const float* a,
                                                                  const float* b, int64_t length,
                                                                  int64_t calls) {
  float sum = 0.0f;
  int64_t start = now_ns();
  for (int64_t i = 0; i < calls; i++) {
    sum += kernel == KERNEL_DOT ? dot_product_f32(a, 0, b, 0, (size_t)length)
                                : euclidean_f32(a, 0, b, 0, (size_t)length);
  }
  int64_t elapsed = now_ns() - start;
  norvane_ctimer_sink = sum;
  return (double)elapsed / (double)calls;
}

__attribute__((visibility("default"))) double norvane_ctimer_assemble(const float* table,
                                                                      int cluster_count,
                                                                      const unsigned char* codes,
                                                                      int64_t subspace_count,
                                                                      int64_t calls) {
  float sum = 0.0f;
  int64_t start = now_ns();
  for (int64_t i = 0; i < calls; i++) {
    sum += assemble_and_sum_f32(table, cluster_count, codes, 0, (size_t)subspace_count);
  }
  int64_t elapsed = now_ns() - start;
  norvane_ctimer_sink = sum;
  return (double)elapsed / (double)calls;
}

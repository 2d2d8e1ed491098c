// SPDX-License-Identifier: Apache-2.0
// max_f32's vectorised loop built for SSE4.2 alone, so that the SSE42 kernel
// set also meets a peer of its own vector width (the other peers are built
// for this machine), and the kernel's earlier single-chain form beside it.
// No Eigen here: its templates, instantiated under two sets of flags, would
// share names, and the linker would keep one body.
#include <float.h>
#include <nmmintrin.h>
#include <stddef.h>

namespace norvane_bench {

float sse42_autovec_max_f32(const float* values, size_t length) {
  float m = -FLT_MAX;
#pragma omp simd reduction(max : m)
  for (size_t i = 0; i < length; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

// The kernel's earlier form on SSE4.2: one accumulator, one maxps per whole
// block in order (the accumulator first), then the tail one at a time.
float sse42_chain_max_f32(const float* values, size_t length) {
  __m128 acc = _mm_set1_ps(-FLT_MAX);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) acc = _mm_max_ps(acc, _mm_loadu_ps(values + i));
  float lanes[4];
  _mm_storeu_ps(lanes, acc);
  float m = lanes[0];
  for (int j = 1; j < 4; ++j) m = lanes[j] > m ? lanes[j] : m;
  for (; i < length; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

}  // namespace norvane_bench

// SPDX-License-Identifier: Apache-2.0
// max_f32's vectorised loop built for SSE4.2 alone, so that the SSE42 kernel
// set also meets a peer of its own vector width (the other peers are built
// for this machine). No Eigen here: its templates, instantiated under two
// sets of flags, would share names, and the linker would keep one body.
#include <float.h>
#include <stddef.h>

namespace norvane_bench {

float sse42_autovec_max_f32(const float* values, size_t length) {
  float m = -FLT_MAX;
#pragma omp simd reduction(max : m)
  for (size_t i = 0; i < length; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

}  // namespace norvane_bench

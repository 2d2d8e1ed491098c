// The peers, built with -O3 -march=native: the plain loops show what the
// compiler makes of the obvious code on this machine, and hnswlib chooses
// its SIMD from the same flags at compile time.
#include <math.h>

#include "norvane_bench_peers.h"

#if NORVANE_BENCH_HAVE_HNSWLIB
#include <hnswlib/hnswlib.h>
#endif

namespace norvane_bench {

// Without -ffast-math the compiler may not reorder a float sum: it can widen
// the multiplies, but the adds stay one serial chain whatever -march allows.
float plain_dot_product_f32(const float* a, size_t a_offset, const float* b,
                            size_t b_offset, size_t length) {
  a += a_offset;
  b += b_offset;
  float sum = 0.0f;
  for (size_t i = 0; i < length; ++i) sum += a[i] * b[i];
  return sum;
}

float plain_euclidean_f32(const float* a, size_t a_offset, const float* b,
                          size_t b_offset, size_t length) {
  a += a_offset;
  b += b_offset;
  float sum = 0.0f;
  for (size_t i = 0; i < length; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// As cosine_f32: the squared norms are multiplied before the root.
float plain_cosine_f32(const float* a, size_t a_offset, const float* b,
                       size_t b_offset, size_t length) {
  a += a_offset;
  b += b_offset;
  float dot = 0.0f, aa = 0.0f, bb = 0.0f;
  for (size_t i = 0; i < length; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return dot / sqrtf(aa * bb);
}

// The spaces only choose a function; it takes the dimension as its third
// argument, so the space itself need not outlive this call.
#if NORVANE_BENCH_HAVE_HNSWLIB
HnswlibDist hnswlib_l2(size_t dim) {
  return hnswlib::L2Space(dim).get_dist_func();
}
HnswlibDist hnswlib_inner_product(size_t dim) {
  return hnswlib::InnerProductSpace(dim).get_dist_func();
}
#else
HnswlibDist hnswlib_l2(size_t) { return nullptr; }
HnswlibDist hnswlib_inner_product(size_t) { return nullptr; }
#endif

}  // namespace norvane_bench

// SPDX-License-Identifier: Apache-2.0
// The peers, built with -O3 -march=native: the plain loops show what the
// compiler makes of the obvious code on this machine, and hnswlib, Eigen and
// OpenBLAS (at run time) choose their SIMD for the same machine.
#include <float.h>
#include <immintrin.h>
#include <math.h>

#include "float_peers.h"

#if NORVANE_BENCH_HAVE_HNSWLIB
#include <hnswlib/hnswlib.h>
#endif
#if NORVANE_BENCH_HAVE_EIGEN
#include <Eigen/Core>
#endif
#if NORVANE_BENCH_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace norvane_bench {

// Without -ffast-math the compiler may not reorder a float sum: it can widen
// the multiplies, but the adds stay one serial chain whatever -march allows.
float plain_dot_product_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                            size_t length) {
  a += a_offset;
  b += b_offset;
  float sum = 0.0f;
  for (size_t i = 0; i < length; ++i) sum += a[i] * b[i];
  return sum;
}

float plain_euclidean_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                          size_t length) {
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
float plain_cosine_f32(const float* a, size_t a_offset, const float* b, size_t b_offset,
                       size_t length) {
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
HnswlibDist hnswlib_l2(size_t dim) { return hnswlib::L2Space(dim).get_dist_func(); }
HnswlibDist hnswlib_inner_product(size_t dim) {
  return hnswlib::InnerProductSpace(dim).get_dist_func();
}
#else
HnswlibDist hnswlib_l2(size_t) { return nullptr; }
HnswlibDist hnswlib_inner_product(size_t) { return nullptr; }
#endif

// ---- Element-wise peers ------------------------------------------------------
// Max(x, y) = x > y ? x : y, as the kernels compare.
static inline float GreaterOr(float x, float y) { return x > y ? x : y; }
static inline float LessOr(float x, float y) { return x < y ? x : y; }

// GCC keeps a function's loops scalar by an attribute, clang (which has no
// such attribute) by a pragma on each loop.
#if defined(__clang__)
#define NORVANE_BENCH_SCALAR_FUNCTION
#define NORVANE_BENCH_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define NORVANE_BENCH_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define NORVANE_BENCH_SCALAR_LOOP
#endif

// The same loops twice: once kept scalar, once as -O3 vectorises them (with
// its run-time check that dst and src do not overlap).
#define NORVANE_BENCH_LOOPS(prefix, attributes, loop)                                       \
  attributes void prefix##add_in_place_f32(float* dst, const float* src, size_t length) {   \
    loop for (size_t i = 0; i < length; ++i) dst[i] += src[i];                              \
  }                                                                                         \
  attributes void prefix##sub_in_place_f32(float* dst, const float* src, size_t length) {   \
    loop for (size_t i = 0; i < length; ++i) dst[i] -= src[i];                              \
  }                                                                                         \
  attributes void prefix##add_scalar_in_place_f32(float* dst, float value, size_t length) { \
    loop for (size_t i = 0; i < length; ++i) dst[i] += value;                               \
  }                                                                                         \
  attributes void prefix##sub_scalar_in_place_f32(float* dst, float value, size_t length) { \
    loop for (size_t i = 0; i < length; ++i) dst[i] -= value;                               \
  }                                                                                         \
  attributes void prefix##min_in_place_f32(float* dst, const float* src, size_t length) {   \
    loop for (size_t i = 0; i < length; ++i) dst[i] = LessOr(dst[i], src[i]);               \
  }

NORVANE_BENCH_LOOPS(plain_, NORVANE_BENCH_SCALAR_FUNCTION, NORVANE_BENCH_SCALAR_LOOP)
NORVANE_BENCH_LOOPS(autovec_, , )
#undef NORVANE_BENCH_LOOPS
#undef NORVANE_BENCH_SCALAR_FUNCTION
#undef NORVANE_BENCH_SCALAR_LOOP

// The kernel's order, one element at a time; no compiler may vectorise it
// without being told that NaN and signed zeros do not matter.
float plain_max_f32(const float* values, size_t length) {
  float m = -FLT_MAX;
  for (size_t i = 0; i < length; ++i) m = GreaterOr(values[i], m);
  return m;
}

// Told so: any order, which gives the same maximum on data without NaN.
float autovec_max_f32(const float* values, size_t length) {
  float m = -FLT_MAX;
#pragma omp simd reduction(max : m)
  for (size_t i = 0; i < length; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

#if NORVANE_BENCH_HAVE_EIGEN
using EigenVector = Eigen::Map<Eigen::VectorXf>;
using EigenConstVector = Eigen::Map<const Eigen::VectorXf>;
using Eigen::Index;

void eigen_add_in_place_f32(float* dst, const float* src, size_t length) {
  EigenVector(dst, Index(length)) += EigenConstVector(src, Index(length));
}
void eigen_sub_in_place_f32(float* dst, const float* src, size_t length) {
  EigenVector(dst, Index(length)) -= EigenConstVector(src, Index(length));
}
void eigen_add_scalar_in_place_f32(float* dst, float value, size_t length) {
  EigenVector(dst, Index(length)).array() += value;
}
void eigen_sub_scalar_in_place_f32(float* dst, float value, size_t length) {
  EigenVector(dst, Index(length)).array() -= value;
}
void eigen_min_in_place_f32(float* dst, const float* src, size_t length) {
  EigenVector d(dst, Index(length));
  d = d.cwiseMin(EigenConstVector(src, Index(length)));
}
// Eigen has no start value: the -FLT_MAX floor is one more comparison.
float eigen_max_f32(const float* values, size_t length) {
  if (length == 0) return -FLT_MAX;
  return GreaterOr(EigenConstVector(values, Index(length)).maxCoeff(), -FLT_MAX);
}
#endif

#if NORVANE_BENCH_HAVE_OPENBLAS
void set_up_peers() { openblas_set_num_threads(1); }
void openblas_add_in_place_f32(float* dst, const float* src, size_t length) {
  cblas_saxpy(static_cast<blasint>(length), 1.0f, src, 1, dst, 1);
}
void openblas_sub_in_place_f32(float* dst, const float* src, size_t length) {
  cblas_saxpy(static_cast<blasint>(length), -1.0f, src, 1, dst, 1);
}
const char* openblas_config() { return openblas_get_config(); }
const char* openblas_core() { return openblas_get_corename(); }
#else
void set_up_peers() {}
const char* openblas_config() { return ""; }
const char* openblas_core() { return ""; }
#endif

// The widest vector of this machine; the empty asm keeps each maximum in
// the chain (max(max(acc, x), x) would otherwise fold to one).
#if defined(__AVX512F__)
using ChainVector = __m512;
static inline __m512 ChainLoad(const float* p) { return _mm512_loadu_ps(p); }
static inline __m512 ChainMax(__m512 a, __m512 b) { return _mm512_max_ps(a, b); }
static inline float ChainFirst(__m512 v) { return _mm512_cvtss_f32(v); }
#elif defined(__AVX__)
using ChainVector = __m256;
static inline __m256 ChainLoad(const float* p) { return _mm256_loadu_ps(p); }
static inline __m256 ChainMax(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
static inline float ChainFirst(__m256 v) { return _mm256_cvtss_f32(v); }
#else
using ChainVector = __m128;
static inline __m128 ChainLoad(const float* p) { return _mm_loadu_ps(p); }
static inline __m128 ChainMax(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
static inline float ChainFirst(__m128 v) { return _mm_cvtss_f32(v); }
#endif

float max_chain_floor_f32(const float* values, size_t length) {
  constexpr size_t kWidth = sizeof(ChainVector) / sizeof(float);
  if (length < kWidth) return -FLT_MAX;
  const ChainVector x = ChainLoad(values);
  ChainVector acc = x;
  for (size_t i = kWidth; i <= length; i += kWidth) {
    acc = ChainMax(acc, x);
    __asm__("" : "+v"(acc));
  }
  return ChainFirst(acc);
}

}  // namespace norvane_bench

// SPDX-License-Identifier: Apache-2.0
// Float similarity: every kernel set this processor can run, called
// directly, beside the exported entry point and its peers at the same
// lengths: plain loops built for this machine and hnswlib's distances. The
// time column is nanoseconds per call; the elems/ns counter is the
// throughput.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "bench_common.h"
#include "float_peers.h"

namespace norvane_bench {

namespace {

// X(kernel, peer): the plain loops, built with -O3 -march=native.
#define NORVANE_BENCH_PLAIN_PEERS(X)                       \
  X(cosine_f32, norvane_bench::plain_cosine_f32)           \
  X(dot_product_f32, norvane_bench::plain_dot_product_f32) \
  X(euclidean_f32, norvane_bench::plain_euclidean_f32)

// X(kernel, chooser): hnswlib's function for the kernel's dimension. Its inner
// product is the distance 1 - dot, one subtraction more than dot_product_f32;
// its L2 is squared like euclidean_f32. It has no cosine of its own (it
// normalises the vectors and takes the inner product).
#define NORVANE_BENCH_HNSWLIB_PEERS(X)                     \
  X(dot_product_f32, norvane_bench::hnswlib_inner_product) \
  X(euclidean_f32, norvane_bench::hnswlib_l2)

template <typename Signature>
struct SimilarityAdapter {
  static constexpr bool kDefined = false;
  static constexpr bool kChecked = false;
};

// (a, a_offset, b, b_offset, length) -> score.
template <typename R>
struct SimilarityAdapter<R (*)(const float*, size_t, const float*, size_t, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kChecked = false;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
      R r = call(g_a, 0, g_b, 0, n);
      benchmark::DoNotOptimize(r);
    }
    SetRate(state, n);
  }
};

std::vector<Impl> CollectImpls() {
  std::vector<Impl> impls;
  AddKernelSetsAndExports<SimilarityAdapter>(impls);

#define NORVANE_BENCH_PLAIN(name, peer) \
  AddImpl(impls, #name, "plain_native", NORVANE_BENCH_RUN(SimilarityAdapter, name, peer));
  NORVANE_BENCH_PLAIN_PEERS(NORVANE_BENCH_PLAIN)
#undef NORVANE_BENCH_PLAIN

  // Called through its function pointer, as hnswlib itself does.
#define NORVANE_BENCH_HNSWLIB(name, choose)                                                    \
  AddImpl(impls, #name, "hnswlib",                                                             \
          {[](benchmark::State& state) {                                                       \
             const size_t dim = static_cast<size_t>(state.range(0));                           \
             const norvane_bench::HnswlibDist dist = choose(dim);                              \
             SimilarityAdapter<decltype(&::name)>::Run(                                        \
                 state, [dist, &dim](const float* a, size_t, const float* b, size_t, size_t) { \
                   return dist(a, b, &dim);                                                    \
                 });                                                                           \
           },                                                                                  \
           nullptr});
  if (norvane_bench::hnswlib_l2(kMaxLength) != nullptr) {
    NORVANE_BENCH_HNSWLIB_PEERS(NORVANE_BENCH_HNSWLIB)
  } else {
    fprintf(stderr, "norvane_bench: skipping hnswlib: its header was not found at build time\n");
  }
#undef NORVANE_BENCH_HNSWLIB

  return impls;
}

}  // namespace

void RegisterFloatSimilarityBenchmarks() {
  RegisterGrouped(CollectImpls(), std::vector<size_t>(std::begin(kLengths), std::end(kLengths)));
}

}  // namespace norvane_bench

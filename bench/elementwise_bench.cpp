// SPDX-License-Identifier: Apache-2.0
// Element-wise kernels: every kernel set this processor can run, called
// directly, beside the exported entry point and its peers: the loop kept
// scalar, the loop vectorised, Eigen and (add, subtract) OpenBLAS, at every
// length up to 40 as well as the long ones, so that a slow tail shows as a
// saw-tooth. The time column is nanoseconds per call; the elems/ns counter
// is the throughput.
//
// Before timing anything, every contender is run once at every length from
// the same data and must give the same bits as the first kernel set; a
// mismatch stops the benchmark.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench_common.h"
#include "float_peers.h"

namespace norvane_bench {

namespace {

// X(kernel, peer name, peer prefix): the element-wise peers.
#define NORVANE_BENCH_ELEMENTWISE_KERNELS(X, peer, prefix) \
  X(add_in_place_f32, peer, prefix)                        \
  X(sub_in_place_f32, peer, prefix)                        \
  X(add_scalar_in_place_f32, peer, prefix)                 \
  X(sub_scalar_in_place_f32, peer, prefix)                 \
  X(min_in_place_f32, peer, prefix)                        \
  X(max_f32, peer, prefix)

// The kernels also run at every length up to this one.
constexpr size_t kShortSweepMax = 40;

constexpr float kScalarOperand = 0.5f;

// In-place kernels rewrite g_dst on every call. So that every contender sees
// the same values in the same order, each run restarts g_dst from the same
// data every kRestartCalls calls; the copy, inside the timed loop, costs
// under 0.3 % of the calls it restarts at every length.
constexpr size_t kRestartCalls = 1024;

void Restart(size_t length) { memcpy(g_dst, g_dst_start, length * sizeof(float)); }

template <typename Signature>
struct ElementwiseAdapter {
  static constexpr bool kDefined = false;
  static constexpr bool kChecked = false;
};

// In-place ops: each call reads what the one before wrote, as when many
// vectors are summed into one.
template <typename Operand, typename Call>
void RunInPlace(benchmark::State& state, Call call, Operand operand) {
  const size_t n = static_cast<size_t>(state.range(0));
  Restart(n);
  size_t calls = 0;
  for (auto _ : state) {
    if (++calls == kRestartCalls) {
      calls = 0;
      Restart(n);
    }
    call(g_dst, operand, n);
    benchmark::ClobberMemory();
  }
  SetRate(state, n);
}

template <typename Operand, typename Call>
Outcome InPlaceOnce(Call call, Operand operand, size_t n) {
  Restart(n);
  call(g_dst, operand, n);
  return BitsOf(g_dst, n);
}

// (dst, src, length).
template <typename R>
struct ElementwiseAdapter<R (*)(float*, const float*, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kChecked = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    RunInPlace(state, call, static_cast<const float*>(g_b));
  }
  template <typename Call>
  static Outcome Once(Call call, size_t n) {
    return InPlaceOnce(call, static_cast<const float*>(g_b), n);
  }
};

// (dst, value, length).
template <typename R>
struct ElementwiseAdapter<R (*)(float*, float, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kChecked = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    RunInPlace(state, call, kScalarOperand);
  }
  template <typename Call>
  static Outcome Once(Call call, size_t n) {
    return InPlaceOnce(call, kScalarOperand, n);
  }
};

// (values, length) -> reduction.
template <typename R>
struct ElementwiseAdapter<R (*)(const float*, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kChecked = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
      R r = call(g_a, n);
      benchmark::DoNotOptimize(r);
    }
    SetRate(state, n);
  }
  template <typename Call>
  static Outcome Once(Call call, size_t n) {
    const R r = call(g_a, n);
    return BitsOf(&r, 1);
  }
};

std::vector<Impl> CollectImpls() {
  std::vector<Impl> impls;
  AddKernelSetsAndExports<ElementwiseAdapter>(impls);

#define NORVANE_BENCH_PEER(name, peer, prefix) \
  AddImpl(impls, #name, peer,                  \
          NORVANE_BENCH_RUN(ElementwiseAdapter, name, norvane_bench::prefix##name));
  NORVANE_BENCH_ELEMENTWISE_KERNELS(NORVANE_BENCH_PEER, "plain_native", plain_)
  NORVANE_BENCH_ELEMENTWISE_KERNELS(NORVANE_BENCH_PEER, "autovec_native", autovec_)
#if NORVANE_BENCH_HAVE_EIGEN
  NORVANE_BENCH_ELEMENTWISE_KERNELS(NORVANE_BENCH_PEER, "eigen", eigen_)
#else
  fprintf(stderr, "norvane_bench: skipping Eigen: it was not found at build time\n");
#endif
#if NORVANE_BENCH_HAVE_OPENBLAS
  NORVANE_BENCH_PEER(add_in_place_f32, "openblas", openblas_)
  NORVANE_BENCH_PEER(sub_in_place_f32, "openblas", openblas_)
#else
  fprintf(stderr, "norvane_bench: skipping OpenBLAS: it was not found at build time\n");
#endif
#undef NORVANE_BENCH_PEER

  // A floor, not a contender: unchecked.
  AddImpl(impls, "max_f32", "chain_floor_native",
          {NORVANE_BENCH_RUN(ElementwiseAdapter, max_f32, norvane_bench::max_chain_floor_f32).run,
           nullptr});
  return impls;
}

// Every length up to kShortSweepMax, then the longer fixed lengths.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= kShortSweepMax; ++n) lengths.push_back(n);
  for (size_t n : kLengths) {
    if (n > kShortSweepMax) lengths.push_back(n);
  }
  return lengths;
}

// Every checked contender of a kernel against the first one, at every
// length it runs. Returns false, having said where, on a mismatch.
bool CheckSameResults(const std::vector<Impl>& impls) {
  bool same = true;
  for (const Impl& first : impls) {
    if (!first.body.once) continue;
    bool is_first = true;
    for (const Impl& earlier : impls) {
      if (&earlier == &first) break;
      if (earlier.kernel == first.kernel && earlier.body.once) is_first = false;
    }
    if (!is_first) continue;
    for (const Impl& impl : impls) {
      if (&impl == &first || impl.kernel != first.kernel || !impl.body.once) continue;
      for (size_t n : Lengths()) {
        if (impl.body.once(n) != first.body.once(n)) {
          fprintf(stderr, "norvane_bench: %s/%s differs from %s/%s at length %zu\n",
                  impl.kernel.c_str(), impl.name.c_str(), first.kernel.c_str(), first.name.c_str(),
                  n);
          same = false;
        }
      }
    }
  }
  return same;
}

}  // namespace

bool RegisterElementwiseBenchmarks() {
  const std::vector<Impl> impls = CollectImpls();
  if (!CheckSameResults(impls)) return false;
  RegisterGrouped(impls, Lengths());
  return true;
}

}  // namespace norvane_bench

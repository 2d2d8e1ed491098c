// Every kernel of every kernel set this processor can run, called directly,
// beside the exported entry point and its peers at the same lengths: plain
// loops built for this machine and hnswlib's distances for the similarity
// kernels; for the element-wise kernels the loop kept scalar, the loop
// vectorised, Eigen and (add, subtract) OpenBLAS, at every length up to 40
// as well, so that a slow tail shows as a saw-tooth. The time column is
// nanoseconds per call; the elems/ns counter is the throughput.
//
// Before timing anything, every element-wise contender is run once at every
// length from the same data and must give the same bits as the first kernel
// set; a mismatch stops the benchmark.
//
// This file is built for the baseline x86-64 so that it can skip the kernel
// sets the processor lacks; only norvane_bench_native.cpp uses -march=native.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "norvane_bench_families.h"
#include "norvane_bench_peers.h"
#include "norvane_simd.h"
#include "norvane_simd_table.h"

namespace {

// ---- Peers, by kernel name -------------------------------------------------
// X(kernel, peer): the plain loops, built with -O3 -march=native.
#define NORVANE_BENCH_PLAIN_PEERS(X)                        \
  X(cosine_f32, norvane_bench::plain_cosine_f32)           \
  X(dot_product_f32, norvane_bench::plain_dot_product_f32) \
  X(euclidean_f32, norvane_bench::plain_euclidean_f32)

// X(kernel, chooser): hnswlib's function for the kernel's dimension. Its inner
// product is the distance 1 - dot, one subtraction more than dot_product_f32;
// its L2 is squared like euclidean_f32. It has no cosine of its own (it
// normalises the vectors and takes the inner product).
#define NORVANE_BENCH_HNSWLIB_PEERS(X)                      \
  X(dot_product_f32, norvane_bench::hnswlib_inner_product) \
  X(euclidean_f32, norvane_bench::hnswlib_l2)

// X(kernel, peer name, peer prefix): the element-wise peers.
#define NORVANE_BENCH_ELEMENTWISE_KERNELS(X, peer, prefix) \
  X(add_in_place_f32, peer, prefix)                        \
  X(sub_in_place_f32, peer, prefix)                        \
  X(add_scalar_in_place_f32, peer, prefix)                 \
  X(sub_scalar_in_place_f32, peer, prefix)                 \
  X(min_in_place_f32, peer, prefix)                        \
  X(max_f32, peer, prefix)

constexpr size_t kLengths[] = {4, 8, 16, 100, 128, 384, 768, 1536, 4096};
constexpr size_t kMaxLength = 4096;
// The element-wise kernels also run at every length up to this one.
constexpr size_t kShortSweepMax = 40;

// a, b and the in-place output, allocated once so that every run finds them
// in cache. Rows sit 1344 bytes apart modulo 4 KiB: loads of src running
// ahead of stores to dst would otherwise alias them in the low 12 address
// bits and stall on false store-to-load dependencies.
constexpr size_t kRowStride = kMaxLength + 336;
alignas(64) float g_data[4][kRowStride];
float* const g_a = g_data[0];
float* const g_b = g_data[1];
float* const g_dst = g_data[2];
const float* const g_dst_start = g_data[3];  // what g_dst restarts from

constexpr float kScalarOperand = 0.5f;

void FillRow(float* row, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t i = 0; i < kRowStride; ++i) row[i] = dist(rng);
}

void FillData() {
  for (uint32_t r = 0; r < 3; ++r) FillRow(g_data[r], 42 + r);
  memcpy(g_data[3], g_dst, sizeof(g_data[3]));
}

// In-place kernels rewrite g_dst on every call. So that every contender sees
// the same values in the same order, each run restarts g_dst from the same
// data every kRestartCalls calls; the copy, inside the timed loop, costs
// under 0.3 % of the calls it restarts at every length.
constexpr size_t kRestartCalls = 1024;

void Restart(size_t length) { memcpy(g_dst, g_dst_start, length * sizeof(float)); }

// The bits of what an element-wise call leaves behind, for the check.
using Outcome = std::vector<uint32_t>;

Outcome BitsOf(const float* p, size_t length) {
  Outcome bits(length);
  memcpy(bits.data(), p, length * sizeof(float));
  return bits;
}

void SetRate(benchmark::State& state, size_t length) {
  // kIsRate divides by seconds; the 1e-9 turns that into elements per ns.
  // The console still appends "/s", as it does to every rate.
  state.counters["elems/ns"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(length) *
          1e-9,
      benchmark::Counter::kIsRate);
}

// ---- One adapter per kernel signature --------------------------------------
// The kernels are registered from NORVANE_KERNEL_LIST and each is run by the
// adapter for its own signature. Kernels whose inputs are not plain float
// vectors (tables, codes) have no adapter here: their family's benchmark file
// registers them with inputs of their own shape.
// kElementwise adapters also run the short sweep and define Once: one call
// from the starting data, returning what it wrote or returned.
template <typename Signature>
struct Adapter {
  static constexpr bool kDefined = false;
  static constexpr bool kElementwise = false;
};

// (a, a_offset, b, b_offset, length) -> score.
template <typename R>
struct Adapter<R (*)(const float*, size_t, const float*, size_t, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kElementwise = false;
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
struct Adapter<R (*)(float*, const float*, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kElementwise = true;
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
struct Adapter<R (*)(float*, float, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kElementwise = true;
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
struct Adapter<R (*)(const float*, size_t)> {
  static constexpr bool kDefined = true;
  static constexpr bool kElementwise = true;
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

// What the benchmark needs of one contender: the timed body, and for the
// element-wise kernels one checked call.
struct Body {
  std::function<void(benchmark::State&)> run;
  std::function<Outcome(size_t)> once;  // empty: not checked
};

// The body for a kernel of signature Sig, or none without an adapter.
template <typename Sig, typename Call>
Body BodyFor(Call call) {
  Body body;
  if constexpr (Adapter<Sig>::kDefined) {
    body.run = [call](benchmark::State& state) { Adapter<Sig>::Run(state, call); };
  }
  if constexpr (Adapter<Sig>::kElementwise) {
    body.once = [call](size_t n) { return Adapter<Sig>::Once(call, n); };
  }
  return body;
}

// A direct call to fn that the adapter can inline around.
#define NORVANE_BENCH_CALL(fn) [](auto... args) { return fn(args...); }
// The body for kernel `name` implemented by fn.
#define NORVANE_BENCH_RUN(name, fn) BodyFor<decltype(&::name)>(NORVANE_BENCH_CALL(fn))

// ---- Kernel sets ------------------------------------------------------------
// The tests' kernel-set table says which features each set's compiler
// options assume.
bool CanRun(const char* set) {
  std::string missing;
  for (const norvane_test::KernelSet& s : norvane_test::AllKernelSets()) {
    if (std::string(s.name) == set) missing = norvane_test::MissingFeatures(s);
  }
  if (missing.empty()) return true;
  fprintf(stderr, "norvane_bench: skipping the %s kernel set: this processor lacks %s\n",
          set, missing.c_str());
  return false;
}

// ---- Registration -----------------------------------------------------------
struct Impl {
  std::string kernel;
  std::string name;  // kernel set or peer, the middle part of the name
  Body body;
};

std::vector<Impl> CollectImpls() {
  std::vector<Impl> impls;
  auto add = [&impls](const char* kernel, const char* name, Body body) {
    if (!body.run) return;
    impls.push_back({kernel, name, std::move(body)});
  };

#define NORVANE_BENCH_SSE42(name, slot) add(#name, "SSE42", NORVANE_BENCH_RUN(name, SSE42::name));
#define NORVANE_BENCH_AVX2(name, slot) add(#name, "AVX2", NORVANE_BENCH_RUN(name, AVX2::name));
#define NORVANE_BENCH_AVX3(name, slot) add(#name, "AVX3", NORVANE_BENCH_RUN(name, AVX3::name));
  if (CanRun("SSE42")) { NORVANE_KERNEL_LIST(NORVANE_BENCH_SSE42) }
  if (CanRun("AVX2")) { NORVANE_KERNEL_LIST(NORVANE_BENCH_AVX2) }
  if (CanRun("AVX3")) { NORVANE_KERNEL_LIST(NORVANE_BENCH_AVX3) }
#undef NORVANE_BENCH_SSE42
#undef NORVANE_BENCH_AVX2
#undef NORVANE_BENCH_AVX3

  // The export costs the direct call of its set plus the PLT jump and the
  // jump through the dispatch table; the label names that set.
#define NORVANE_BENCH_EXPORT(name, slot)                              \
  if (Body body = NORVANE_BENCH_RUN(name, ::name); body.run) {        \
    auto run = body.run;                                              \
    body.run = [run](benchmark::State& state) {                       \
      state.SetLabel(norvane_simd_get_active_isa());                  \
      run(state);                                                     \
    };                                                                \
    add(#name, "export", std::move(body));                            \
  }
  NORVANE_KERNEL_LIST(NORVANE_BENCH_EXPORT)
#undef NORVANE_BENCH_EXPORT

#define NORVANE_BENCH_PLAIN(name, peer) add(#name, "plain_native", NORVANE_BENCH_RUN(name, peer));
  NORVANE_BENCH_PLAIN_PEERS(NORVANE_BENCH_PLAIN)
#undef NORVANE_BENCH_PLAIN

#define NORVANE_BENCH_PEER(name, peer, prefix) \
  add(#name, peer, NORVANE_BENCH_RUN(name, norvane_bench::prefix##name));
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
  add("max_f32", "chain_floor_native",
      {NORVANE_BENCH_RUN(max_f32, norvane_bench::max_chain_floor_f32).run, nullptr});

  // Called through its function pointer, as hnswlib itself does.
#define NORVANE_BENCH_HNSWLIB(name, choose)                                \
  add(#name, "hnswlib", {[](benchmark::State& state) {                    \
    const size_t dim = static_cast<size_t>(state.range(0));               \
    const norvane_bench::HnswlibDist dist = choose(dim);                  \
    Adapter<decltype(&::name)>::Run(                                      \
        state, [dist, &dim](const float* a, size_t, const float* b, size_t, \
                            size_t) { return dist(a, b, &dim); });        \
  }, nullptr});
  if (norvane_bench::hnswlib_l2(kMaxLength) != nullptr) {
    NORVANE_BENCH_HNSWLIB_PEERS(NORVANE_BENCH_HNSWLIB)
  } else {
    fprintf(stderr, "norvane_bench: skipping hnswlib: its header was not found at build time\n");
  }
#undef NORVANE_BENCH_HNSWLIB

  return impls;
}

const char* const kKernels[] = {
#define NORVANE_BENCH_NAME(name, slot) #name,
    NORVANE_KERNEL_LIST(NORVANE_BENCH_NAME)
#undef NORVANE_BENCH_NAME
};

// The fixed lengths, and for the element-wise kernels every length up to
// kShortSweepMax as well, in increasing order.
std::vector<size_t> LengthsFor(bool elementwise) {
  std::vector<size_t> lengths;
  if (elementwise) {
    for (size_t n = 1; n <= kShortSweepMax; ++n) lengths.push_back(n);
  }
  for (size_t n : kLengths) {
    if (!elementwise || n > kShortSweepMax) lengths.push_back(n);
  }
  return lengths;
}

// Every checked contender of a kernel against the first one, at every
// length it runs. Returns false, having said where, on a mismatch.
bool CheckSameResults(const std::vector<Impl>& impls) {
  bool same = true;
  for (const char* kernel : kKernels) {
    const Impl* first = nullptr;
    for (const Impl& impl : impls) {
      if (impl.kernel != kernel || !impl.body.once) continue;
      if (first == nullptr) {
        first = &impl;
        continue;
      }
      for (size_t n : LengthsFor(true)) {
        if (impl.body.once(n) != first->body.once(n)) {
          fprintf(stderr, "norvane_bench: %s/%s differs from %s/%s at length %zu\n",
                  kernel, impl.name.c_str(), kernel, first->name.c_str(), n);
          same = false;
        }
      }
    }
  }
  return same;
}

// Grouped by kernel and length, so that all implementations of one kernel at
// one length are next to each other in the output.
void RegisterAll(const std::vector<Impl>& impls) {
  for (const char* kernel : kKernels) {
    bool elementwise = false;
    for (const Impl& impl : impls) {
      if (impl.kernel == kernel && impl.body.once) elementwise = true;
    }
    for (size_t length : LengthsFor(elementwise)) {
      for (const Impl& impl : impls) {
        if (impl.kernel != kernel) continue;
        const std::string name = "BM_" + impl.kernel + "/" + impl.name;
        benchmark::RegisterBenchmark(name.c_str(), impl.body.run)
            ->Arg(static_cast<int64_t>(length));
      }
    }
  }
}

// OpenBLAS chooses its kernels at load, or as OPENBLAS_CORETYPE says.
void AddPeerContext() {
  const char* coretype = getenv("OPENBLAS_CORETYPE");
  benchmark::AddCustomContext("OPENBLAS_CORETYPE", coretype ? coretype : "(unset)");
  if (*norvane_bench::openblas_config() != '\0') {
    benchmark::AddCustomContext("openblas", std::string(norvane_bench::openblas_config()) +
                                                " core " + norvane_bench::openblas_core());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FillData();
  norvane_bench::set_up_peers();
  AddPeerContext();
  const std::vector<Impl> impls = CollectImpls();
  if (!CheckSameResults(impls)) return 1;
  RegisterAll(impls);
  norvane_bench::RegisterPqBenchmarks();
  norvane_bench::RegisterNvqBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

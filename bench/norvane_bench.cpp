// Every kernel of every kernel set this processor can run, called directly,
// beside the exported entry point and two peers (plain loops built for this
// machine, and hnswlib's distances) at the same lengths. The time column is
// nanoseconds per call; the elems/ns counter is the throughput.
//
// This file is built for the baseline x86-64 so that it can skip the kernel
// sets the processor lacks; only norvane_bench_native.cpp uses -march=native.
#include <benchmark/benchmark.h>
#include <stdio.h>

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

constexpr size_t kLengths[] = {4, 8, 16, 100, 128, 384, 768, 1536, 4096};
constexpr size_t kMaxLength = 4096;

// a, b and the in-place output, allocated once so that every run finds them
// in cache. Rows sit 1344 bytes apart modulo 4 KiB: loads of src running
// ahead of stores to dst would otherwise alias them in the low 12 address
// bits and stall on false store-to-load dependencies.
constexpr size_t kRowStride = kMaxLength + 336;
alignas(64) float g_data[3][kRowStride];
float* const g_a = g_data[0];
float* const g_b = g_data[1];
float* const g_dst = g_data[2];

void FillRow(float* row, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t i = 0; i < kRowStride; ++i) row[i] = dist(rng);
}

void FillData() {
  for (uint32_t r = 0; r < 3; ++r) FillRow(g_data[r], 42 + r);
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
template <typename Signature>
struct Adapter {
  static constexpr bool kDefined = false;
};

// (a, a_offset, b, b_offset, length) -> score.
template <typename R>
struct Adapter<R (*)(const float*, size_t, const float*, size_t, size_t)> {
  static constexpr bool kDefined = true;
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

// In-place ops rewrite g_dst on every call, so its values drift; each
// benchmark starts from the same values so that none inherits another's.

// (dst, src, length).
template <typename R>
struct Adapter<R (*)(float*, const float*, size_t)> {
  static constexpr bool kDefined = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    const size_t n = static_cast<size_t>(state.range(0));
    FillRow(g_dst, 44);
    for (auto _ : state) {
      call(g_dst, g_b, n);
      benchmark::ClobberMemory();
    }
    SetRate(state, n);
  }
};

// (dst, value, length).
template <typename R>
struct Adapter<R (*)(float*, float, size_t)> {
  static constexpr bool kDefined = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    const size_t n = static_cast<size_t>(state.range(0));
    FillRow(g_dst, 44);
    for (auto _ : state) {
      call(g_dst, 0.5f, n);
      benchmark::ClobberMemory();
    }
    SetRate(state, n);
  }
};

// (values, length) -> reduction.
template <typename R>
struct Adapter<R (*)(const float*, size_t)> {
  static constexpr bool kDefined = true;
  template <typename Call>
  static void Run(benchmark::State& state, Call call) {
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
      R r = call(g_a, n);
      benchmark::DoNotOptimize(r);
    }
    SetRate(state, n);
  }
};

// The benchmark body for a kernel of signature Sig, or none without an
// adapter.
template <typename Sig, typename Call>
std::function<void(benchmark::State&)> Runner(Call call) {
  if constexpr (Adapter<Sig>::kDefined) {
    return [call](benchmark::State& state) { Adapter<Sig>::Run(state, call); };
  } else {
    return nullptr;
  }
}

// A direct call to fn that the adapter can inline around.
#define NORVANE_BENCH_CALL(fn) [](auto... args) { return fn(args...); }
// The benchmark body for kernel `name` implemented by fn.
#define NORVANE_BENCH_RUN(name, fn) Runner<decltype(&::name)>(NORVANE_BENCH_CALL(fn))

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
  std::function<void(benchmark::State&)> run;
};

std::vector<Impl> CollectImpls() {
  std::vector<Impl> impls;
  auto add = [&impls](const char* kernel, const char* name,
                      std::function<void(benchmark::State&)> run) {
    if (!run) return;
    impls.push_back({kernel, name, std::move(run)});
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
  if (auto run = NORVANE_BENCH_RUN(name, ::name)) {                   \
    add(#name, "export", [run](benchmark::State& state) {             \
      state.SetLabel(norvane_simd_get_active_isa());                  \
      run(state);                                                     \
    });                                                               \
  }
  NORVANE_KERNEL_LIST(NORVANE_BENCH_EXPORT)
#undef NORVANE_BENCH_EXPORT

#define NORVANE_BENCH_PLAIN(name, peer) add(#name, "plain_native", NORVANE_BENCH_RUN(name, peer));
  NORVANE_BENCH_PLAIN_PEERS(NORVANE_BENCH_PLAIN)
#undef NORVANE_BENCH_PLAIN

  // Called through its function pointer, as hnswlib itself does.
#define NORVANE_BENCH_HNSWLIB(name, choose)                                \
  add(#name, "hnswlib", [](benchmark::State& state) {                     \
    const size_t dim = static_cast<size_t>(state.range(0));               \
    const norvane_bench::HnswlibDist dist = choose(dim);                  \
    Adapter<decltype(&::name)>::Run(                                      \
        state, [dist, &dim](const float* a, size_t, const float* b, size_t, \
                            size_t) { return dist(a, b, &dim); });        \
  });
  if (norvane_bench::hnswlib_l2(kMaxLength) != nullptr) {
    NORVANE_BENCH_HNSWLIB_PEERS(NORVANE_BENCH_HNSWLIB)
  } else {
    fprintf(stderr, "norvane_bench: skipping hnswlib: its header was not found at build time\n");
  }
#undef NORVANE_BENCH_HNSWLIB

  return impls;
}

// Grouped by kernel and length, so that all implementations of one kernel at
// one length are next to each other in the output.
void RegisterAll() {
  static const char* const kKernels[] = {
#define NORVANE_BENCH_NAME(name, slot) #name,
      NORVANE_KERNEL_LIST(NORVANE_BENCH_NAME)
#undef NORVANE_BENCH_NAME
  };
  const std::vector<Impl> impls = CollectImpls();
  for (const char* kernel : kKernels) {
    for (size_t length : kLengths) {
      for (const Impl& impl : impls) {
        if (impl.kernel != kernel) continue;
        const std::string name = "BM_" + impl.kernel + "/" + impl.name;
        benchmark::RegisterBenchmark(name.c_str(), impl.run)
            ->Arg(static_cast<int64_t>(length));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FillData();
  RegisterAll();
  norvane_bench::RegisterPqBenchmarks();
  norvane_bench::RegisterNvqBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

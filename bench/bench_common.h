// SPDX-License-Identifier: Apache-2.0
// What the benchmark rows of every family share: the runnable kernel sets,
// the inputs, the counters and the registration of each family's rows.
// Built for the baseline x86-64 so that it can skip the kernel sets the
// processor lacks; only the *_peers.cpp files use -march=native.
#ifndef NORVANE_BENCH_COMMON_H_
#define NORVANE_BENCH_COMMON_H_

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "norvane_simd.h"
#include "norvane_simd_table.h"
#include "pq_peers.h"
#include "rounds_common.h"

namespace norvane_bench {

// Each family registers its own rows. The element-wise family first runs
// every contender once and returns false, having said where, when one
// gives other bits than the first kernel set.
void RegisterFloatSimilarityBenchmarks();
bool RegisterElementwiseBenchmarks();
void RegisterPqTablesBenchmarks();
void RegisterPqSumsBenchmarks();
void RegisterNvqEncodeBenchmarks();
void RegisterNvqScoringBenchmarks();

// ---- Kernel sets -------------------------------------------------------------
// The tests' kernel-set table says which features each set's compiler
// options assume. A set the processor lacks is skipped, said once.
inline bool CanRun(const norvane_test::KernelSet& set) {
  static std::set<std::string> told;
  const std::string missing = norvane_test::MissingFeatures(set);
  if (missing.empty()) return true;
  if (told.insert(set.name).second) {
    fprintf(stderr, "norvane_bench: skipping the %s kernel set: this processor lacks %s\n",
            set.name, missing.c_str());
  }
  return false;
}

inline bool CanRun(const char* set) {
  for (const norvane_test::KernelSet& s : norvane_test::AllKernelSets()) {
    if (std::string(s.name) == set) return CanRun(s);
  }
  return false;
}

struct SetTable {
  std::string name;
  const norvane::DispatchTable* table;
};

// The runnable kernel sets, then the exports (labelled with the active level).
inline std::vector<SetTable> Implementations() {
  static const norvane::DispatchTable exports = {
#define NORVANE_BENCH_EXPORT_ENTRY(name, slot) &::name,
      NORVANE_KERNEL_LIST(NORVANE_BENCH_EXPORT_ENTRY)
#undef NORVANE_BENCH_EXPORT_ENTRY
  };
  std::vector<SetTable> sets;
  for (const norvane_test::KernelSet& s : norvane_test::AllKernelSets()) {
    if (CanRun(s)) sets.push_back({s.name, s.table});
  }
  sets.push_back({"export", &exports});
  return sets;
}

// ---- Inputs --------------------------------------------------------------------

// The lengths of the plain float vectors.
constexpr size_t kLengths[] = {4, 8, 16, 100, 128, 384, 768, 1536, 4096};
constexpr size_t kMaxLength = 4096;

// a, b and the in-place output, allocated once so that every run finds them
// in cache. Rows sit 1344 bytes apart modulo 4 KiB: loads of src running
// ahead of stores to dst would otherwise alias them in the low 12 address
// bits and stall on false store-to-load dependencies.
constexpr size_t kRowStride = kMaxLength + 336;
alignas(64) inline float g_data[4][kRowStride];
inline float* const g_a = g_data[0];
inline float* const g_b = g_data[1];
inline float* const g_dst = g_data[2];
inline const float* const g_dst_start = g_data[3];  // what g_dst restarts from

inline void FillRow(float* row, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t i = 0; i < kRowStride; ++i) row[i] = dist(rng);
}

inline void FillVectors() {
  for (uint32_t r = 0; r < 3; ++r) FillRow(g_data[r], 42 + r);
  memcpy(g_data[3], g_dst, sizeof(g_data[3]));
}

// Product quantization: 256 centroids per subspace.
constexpr int kClusters = 256;

// FAISS is optional: without it its rows are left out, said once.
inline bool HaveFaiss() {
  static const bool have = [] {
    const bool found = FaissPq::Make(1, 2, RandomFloats(2 * kClusters, 1).data()) != nullptr;
    if (!found) {
      fprintf(stderr, "norvane_bench: skipping FAISS: libfaiss-dev was not found at build time\n");
    }
    return found;
  }();
  return have;
}

// NVQ: the lengths, and parameters that fit values in [-1, 1] (a moderate
// logistic centred on 0).
constexpr size_t kNvqLengths[] = {16, 64, 128, 768, 1536};
constexpr size_t kNvqMaxLength = 1536;
constexpr float kGrowthRate = 4.0f, kMidpoint = 0.0f, kMinValue = -1.0f, kMaxValue = 1.0f;

struct NvqData {
  std::vector<float> values, query, centroid;
  std::vector<unsigned char> codes;
};

inline const NvqData& NvqInputs() {
  static const NvqData data = [] {
    NvqData d;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (size_t i = 0; i < kNvqMaxLength; ++i) {
      d.values.push_back(unit(rng));
      d.query.push_back(unit(rng));
      d.centroid.push_back(0.1f * unit(rng));
    }
    d.codes.resize(kNvqMaxLength);
    for (unsigned char& c : d.codes) c = static_cast<unsigned char>(rng() & 0xff);
    return d;
  }();
  return data;
}

// ---- Counters --------------------------------------------------------------------

// Elements per ns: kIsRate divides by seconds, the 1e-9 turns that into ns.
// The console still appends "/s", as it does to every rate.
inline void SetRate(benchmark::State& state, size_t length) {
  state.counters["elems/ns"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(length) * 1e-9,
      benchmark::Counter::kIsRate);
}

// ns per item: the rate counter inverted, scaled from seconds.
inline void SetNsPer(benchmark::State& state, const char* name, double items_per_iteration) {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(state.iterations()) * items_per_iteration * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Elements per ns and ns per element, for the NVQ rows.
inline void SetNvqCounters(benchmark::State& state, size_t length) {
  const double scaled =
      static_cast<double>(state.iterations()) * static_cast<double>(length) * 1e-9;
  state.counters["elems/ns"] = benchmark::Counter(scaled, benchmark::Counter::kIsRate);
  state.counters["ns/elem"] =
      benchmark::Counter(scaled, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Registration ------------------------------------------------------------------

// One row; the export's is labelled with the kernel set it dispatches to.
template <class Body>
void RegisterRow(const std::string& name, const std::string& impl, int64_t arg, Body body) {
  const bool exported = impl == "export";
  benchmark::RegisterBenchmark(name.c_str(), [body, exported](benchmark::State& state) {
    if (exported) state.SetLabel(norvane_simd_get_active_isa());
    body(state);
  })->Arg(arg);
}

// One NVQ row at each of kNvqLengths; body(length) is one call.
using NvqBody = std::function<void(size_t length)>;

inline void RegisterNvqRow(const std::string& name, NvqBody body) {
  for (size_t length : kNvqLengths) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
      const size_t n = static_cast<size_t>(state.range(0));
      for (auto _ : state) body(n);
      SetNvqCounters(state, n);
    })->Arg(static_cast<int64_t>(length));
  }
}

// The kernels on plain float vectors, registered from NORVANE_KERNEL_LIST:
// each family runs a kernel by its adapter for the kernel's signature,
// Adapter<Sig>::kDefined false for the signatures it does not benchmark.
// kChecked adapters also define Once: one call from the starting data,
// returning the bits of what it wrote or returned.
using Outcome = std::vector<uint32_t>;

inline Outcome BitsOf(const float* p, size_t length) {
  Outcome bits(length);
  memcpy(bits.data(), p, length * sizeof(float));
  return bits;
}

// What the benchmark needs of one contender: the timed body, and for the
// checked kernels one call.
struct Body {
  std::function<void(benchmark::State&)> run;
  std::function<Outcome(size_t)> once;  // empty: not checked
};

struct Impl {
  std::string kernel;
  std::string name;  // kernel set or peer, the middle part of the name
  Body body;
};

// The body for a kernel of signature Sig, or none without an adapter.
template <template <class> class Adapter, typename Sig, typename Call>
Body BodyFor(Call call) {
  Body body;
  if constexpr (Adapter<Sig>::kDefined) {
    body.run = [call](benchmark::State& state) { Adapter<Sig>::Run(state, call); };
  }
  if constexpr (Adapter<Sig>::kChecked) {
    body.once = [call](size_t n) { return Adapter<Sig>::Once(call, n); };
  }
  return body;
}

// A direct call to fn that the adapter can inline around.
#define NORVANE_BENCH_CALL(fn) [](auto... args) { return fn(args...); }
// The body for kernel `name` implemented by fn.
#define NORVANE_BENCH_RUN(Adapter, name, fn) \
  ::norvane_bench::BodyFor<Adapter, decltype(&::name)>(NORVANE_BENCH_CALL(fn))

inline void AddImpl(std::vector<Impl>& impls, const char* kernel, const char* name, Body body) {
  if (!body.run) return;
  impls.push_back({kernel, name, std::move(body)});
}

// Every kernel set this processor can run, called directly, then the
// export: it costs the direct call of its set plus the PLT jump and the
// jump through the dispatch table; the label names that set.
template <template <class> class Adapter>
void AddKernelSetsAndExports(std::vector<Impl>& impls) {
#define NORVANE_BENCH_SET(set, name) \
  AddImpl(impls, #name, #set, NORVANE_BENCH_RUN(Adapter, name, set::name));
#define NORVANE_BENCH_SSE42(name, slot) NORVANE_BENCH_SET(SSE42, name)
#define NORVANE_BENCH_AVX2(name, slot) NORVANE_BENCH_SET(AVX2, name)
#define NORVANE_BENCH_AVX3(name, slot) NORVANE_BENCH_SET(AVX3, name)
  if (CanRun("SSE42")) {
    NORVANE_KERNEL_LIST(NORVANE_BENCH_SSE42)
  }
  if (CanRun("AVX2")) {
    NORVANE_KERNEL_LIST(NORVANE_BENCH_AVX2)
  }
  if (CanRun("AVX3")) {
    NORVANE_KERNEL_LIST(NORVANE_BENCH_AVX3)
  }
#undef NORVANE_BENCH_SSE42
#undef NORVANE_BENCH_AVX2
#undef NORVANE_BENCH_AVX3
#undef NORVANE_BENCH_SET

#define NORVANE_BENCH_EXPORT(name, slot)                                \
  if (Body body = NORVANE_BENCH_RUN(Adapter, name, ::name); body.run) { \
    auto run = body.run;                                                \
    body.run = [run](benchmark::State& state) {                         \
      state.SetLabel(norvane_simd_get_active_isa());                    \
      run(state);                                                       \
    };                                                                  \
    AddImpl(impls, #name, "export", std::move(body));                   \
  }
  NORVANE_KERNEL_LIST(NORVANE_BENCH_EXPORT)
#undef NORVANE_BENCH_EXPORT
}

// Grouped by kernel (in kernel-list order) and length, so that all
// implementations of one kernel at one length are next to each other.
inline void RegisterGrouped(const std::vector<Impl>& impls, const std::vector<size_t>& lengths) {
  static const char* const kKernels[] = {
#define NORVANE_BENCH_NAME(name, slot) #name,
      NORVANE_KERNEL_LIST(NORVANE_BENCH_NAME)
#undef NORVANE_BENCH_NAME
  };
  for (const char* kernel : kKernels) {
    for (size_t length : lengths) {
      for (const Impl& impl : impls) {
        if (impl.kernel != kernel) continue;
        const std::string name = "BM_" + impl.kernel + "/" + impl.name;
        benchmark::RegisterBenchmark(name.c_str(), impl.body.run)
            ->Arg(static_cast<int64_t>(length));
      }
    }
  }
}

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_COMMON_H_

// NVQ rows: scoring (squared distance, dot product, packed cosine) of one
// shuffled query against 8-bit codes, encoding, the two losses and the
// shuffle, per kernel set at 128, 768 and 1536 elements; beside them
// dot_product_f32 of the same set on floats and a plain decode loop built
// -O3 -march=native. Counters: elements (codes) per ns and ns per element.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "norvane_bench_families.h"
#include "norvane_bench_nvq_peers.h"
#include "norvane_simd_table.h"

namespace norvane_bench {

namespace {

constexpr size_t kNvqLengths[] = {128, 768, 1536};
// Must equal the largest entry of kNvqLengths: the shared inputs and the encoder's output are
// allocated to this size, and the bodies pass n to the kernels with no bounds check.
constexpr size_t kNvqMaxLength = 1536;

// Parameters that fit values in [-1, 1]: a moderate logistic centred on 0.
constexpr float kGrowthRate = 4.0f, kMidpoint = 0.0f, kMinValue = -1.0f, kMaxValue = 1.0f;

struct NvqData {
  std::vector<float> values, query, centroid;
  std::vector<unsigned char> codes;
};

// Built on the first call from a fixed seed, so every kernel set and the plain loops score
// identical inputs. The static lives until the program exits, which the registered closures rely
// on, since they hold it by reference.
const NvqData& Data() {
  static const NvqData data = [] {
    NvqData d;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (size_t i = 0; i < kNvqMaxLength; ++i) {
      d.values.push_back(unit(rng));
      d.query.push_back(unit(rng));
      // A tenth of the range of the values, so each centroid element lies within 0.1 of zero.
      d.centroid.push_back(0.1f * unit(rng));
    }
    d.codes.resize(kNvqMaxLength);
    // Random bytes, not the encoding of d.values: the low 8 bits spread the codes over all 256
    // levels.
    for (unsigned char& c : d.codes) c = static_cast<unsigned char>(rng() & 0xff);
    return d;
  }();
  return data;
}

// Both counters come from one scaled total. For example, 1,000,000 iterations at length 768 give
// 0.768; over 0.0768 s that is 10 elems/ns, and the inverted counter shows 0.1 ns/elem.
void SetNvqCounters(benchmark::State& state, size_t length) {
  const double scaled = static_cast<double>(state.iterations()) * static_cast<double>(length) * 1e-9;
  state.counters["elems/ns"] = benchmark::Counter(scaled, benchmark::Counter::kIsRate);
  state.counters["ns/elem"] =
      benchmark::Counter(scaled, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using Body = std::function<void(size_t length)>;

// Registers one row per length. The closure owns a copy of body, because it runs long after this
// function has returned. Every iteration pays one std::function call, the same for all contenders.
void Register(const std::string& name, Body body) {
  for (size_t length : kNvqLengths) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
      const size_t n = static_cast<size_t>(state.range(0));
      for (auto _ : state) body(n);
      SetNvqCounters(state, n);
    })->Arg(static_cast<int64_t>(length));
  }
}

// The query each set scores is shuffled once, by that set, as a host would.
std::vector<float> ShuffledQuery(const norvane::DispatchTable& t, size_t length) {
  // Works on a copy of the first length elements, so the shared query keeps its order for the
  // float kernel and the plain loops.
  std::vector<float> q(Data().query.begin(), Data().query.begin() + length);
  t.nvq_shuffle_query_in_place_8bit(q.data(), length);
  return q;
}

// Calls the set's shuffle at once, so the processor must support the set before this is entered.
// The closures refer to the dispatch table itself, which must outlive the benchmark run.
void RegisterSet(const norvane_test::KernelSet& set) {
  const norvane::DispatchTable& t = *set.table;
  const std::string tag = std::string("/") + set.name;
  const NvqData& d = Data();
  // One shuffled query and centroid per length, made before timing.
  auto shuffled = std::make_shared<std::vector<std::vector<float>>>();
  // Shared ownership keeps these buffers alive in the closures after this function returns.
  auto centroids = std::make_shared<std::vector<std::vector<float>>>();
  for (size_t length : kNvqLengths) {
    shuffled->push_back(ShuffledQuery(t, length));
    std::vector<float> c(d.centroid.begin(), d.centroid.begin() + length);
    // The same shuffle as the query's, so that element i of both still belongs to the same
    // dimension.
    t.nvq_shuffle_query_in_place_8bit(c.data(), length);
    centroids->push_back(std::move(c));
  }
  // Matches the exact length and gives nullptr for one not in kNvqLengths. The search runs inside
  // the timed loop, over at most three entries.
  auto query_for = [shuffled](size_t n) -> const float* {
    for (const auto& q : *shuffled) if (q.size() == n) return q.data();
    return nullptr;
  };
  auto centroid_for = [centroids](size_t n) -> const float* {
    for (const auto& c : *centroids) if (c.size() == n) return c.data();
    return nullptr;
  };
  Register("BM_nvq_square_l2_distance_8bit" + tag, [&t, &d, query_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_square_l2_distance_8bit(query_for(n), d.codes.data(), n,
                                                           kGrowthRate, kMidpoint, kMinValue, kMaxValue));
  });
  Register("BM_nvq_dot_product_8bit" + tag, [&t, &d, query_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_dot_product_8bit(query_for(n), d.codes.data(), n, kGrowthRate,
                                                    kMidpoint, kMinValue, kMaxValue));
  });
  Register("BM_nvq_cosine_8bit_packed" + tag, [&t, &d, query_for, centroid_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_cosine_8bit_packed(query_for(n), d.codes.data(), n, kGrowthRate,
                                                      kMidpoint, kMinValue, kMaxValue,
                                                      centroid_for(n)));
  });
  // The float kernel at the same length: what the decode costs on top.
  Register("BM_nvq_vs_dot_product_f32" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(t.dot_product_f32(d.values.data(), 0, d.query.data(), 0, n));
  });
  // One buffer serves all lengths; each call overwrites the results of the last.
  auto out = std::make_shared<std::vector<unsigned char>>(kNvqMaxLength);
  Register("BM_nvq_quantize_8bit" + tag, [&t, &d, out](size_t n) {
    t.nvq_quantize_8bit(d.values.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue,
                        out->data());
    benchmark::ClobberMemory();
  });
  Register("BM_nvq_loss" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(
        t.nvq_loss(d.values.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue, 8));
  });
  Register("BM_nvq_uniform_loss" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(t.nvq_uniform_loss(d.values.data(), n, kMinValue, kMaxValue, 8));
  });
  // A permutation: repeating it only permutes further, so no restart is needed.
  auto scratch = std::make_shared<std::vector<float>>(d.query);
  Register("BM_nvq_shuffle_query_in_place_8bit" + tag, [&t, scratch](size_t n) {
    t.nvq_shuffle_query_in_place_8bit(scratch->data(), n);
    benchmark::ClobberMemory();
  });
}

// The plain loops take the query in its original order, unlike the kernel sets' scoring rows.
void RegisterPlain() {
  const NvqData& d = Data();
  Register("BM_nvq_square_l2_distance_8bit/plain_native", [&d](size_t n) {
    benchmark::DoNotOptimize(plain_nvq_square_l2_distance_8bit(
        d.query.data(), d.codes.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue));
  });
  Register("BM_nvq_dot_product_8bit/plain_native", [&d](size_t n) {
    benchmark::DoNotOptimize(plain_nvq_dot_product_8bit(d.query.data(), d.codes.data(), n,
                                                        kGrowthRate, kMidpoint, kMinValue,
                                                        kMaxValue));
  });
}

}  // namespace

void RegisterNvqBenchmarks() {
  for (const norvane_test::KernelSet& set : norvane_test::AllKernelSets()) {
    const std::string missing = norvane_test::MissingFeatures(set);
    // Tested before RegisterSet, not just before timing: preparing the shuffled queries already
    // executes the set's instructions, which would fault on a processor lacking them.
    if (!missing.empty()) {
      fprintf(stderr, "norvane_bench: skipping the %s NVQ rows: this processor lacks %s\n",
              set.name, missing.c_str());
      continue;
    }
    RegisterSet(set);
  }
  // Registered even when every kernel set was skipped.
  RegisterPlain();
}

}  // namespace norvane_bench

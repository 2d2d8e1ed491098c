// SPDX-License-Identifier: Apache-2.0
// NVQ scoring: squared distance, dot product and packed cosine of one
// shuffled query against 8-bit codes, and the shuffle, per kernel set at 16
// to 1536 elements (the short ones show the per-call setup); beside them
// dot_product_f32 of the same set on floats and a plain decode loop built
// -O3 -march=native. Counters: elements (codes) per ns and ns per element.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "nvq_peers.h"

namespace norvane_bench {

namespace {

// The query each set scores is shuffled once, by that set, as a host would.
std::vector<float> ShuffledQuery(const norvane::DispatchTable& t, size_t length) {
  std::vector<float> q(NvqInputs().query.begin(), NvqInputs().query.begin() + length);
  t.nvq_shuffle_query_in_place_8bit(q.data(), length);
  return q;
}

void RegisterSet(const norvane_test::KernelSet& set) {
  const norvane::DispatchTable& t = *set.table;
  const std::string tag = std::string("/") + set.name;
  const NvqData& d = NvqInputs();
  // One shuffled query and centroid per length, made before timing.
  auto shuffled = std::make_shared<std::vector<std::vector<float>>>();
  auto centroids = std::make_shared<std::vector<std::vector<float>>>();
  for (size_t length : kNvqLengths) {
    shuffled->push_back(ShuffledQuery(t, length));
    std::vector<float> c(d.centroid.begin(), d.centroid.begin() + length);
    t.nvq_shuffle_query_in_place_8bit(c.data(), length);
    centroids->push_back(std::move(c));
  }
  auto query_for = [shuffled](size_t n) -> const float* {
    for (const auto& q : *shuffled)
      if (q.size() == n) return q.data();
    return nullptr;
  };
  auto centroid_for = [centroids](size_t n) -> const float* {
    for (const auto& c : *centroids)
      if (c.size() == n) return c.data();
    return nullptr;
  };
  RegisterNvqRow("BM_nvq_square_l2_distance_8bit" + tag, [&t, &d, query_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_square_l2_distance_8bit(
        query_for(n), d.codes.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue));
  });
  RegisterNvqRow("BM_nvq_dot_product_8bit" + tag, [&t, &d, query_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_dot_product_8bit(query_for(n), d.codes.data(), n, kGrowthRate,
                                                    kMidpoint, kMinValue, kMaxValue));
  });
  RegisterNvqRow("BM_nvq_cosine_8bit_packed" + tag, [&t, &d, query_for, centroid_for](size_t n) {
    benchmark::DoNotOptimize(t.nvq_cosine_8bit_packed(query_for(n), d.codes.data(), n, kGrowthRate,
                                                      kMidpoint, kMinValue, kMaxValue,
                                                      centroid_for(n)));
  });
  // The float kernel at the same length: what the decode costs on top.
  RegisterNvqRow("BM_nvq_vs_dot_product_f32" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(t.dot_product_f32(d.values.data(), 0, d.query.data(), 0, n));
  });
  // A permutation: repeating it only permutes further, so no restart is needed.
  auto scratch = std::make_shared<std::vector<float>>(d.query);
  RegisterNvqRow("BM_nvq_shuffle_query_in_place_8bit" + tag, [&t, scratch](size_t n) {
    t.nvq_shuffle_query_in_place_8bit(scratch->data(), n);
    benchmark::ClobberMemory();
  });
}

void RegisterPlain() {
  const NvqData& d = NvqInputs();
  RegisterNvqRow("BM_nvq_square_l2_distance_8bit/plain_native", [&d](size_t n) {
    benchmark::DoNotOptimize(plain_nvq_square_l2_distance_8bit(
        d.query.data(), d.codes.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue));
  });
  RegisterNvqRow("BM_nvq_dot_product_8bit/plain_native", [&d](size_t n) {
    benchmark::DoNotOptimize(plain_nvq_dot_product_8bit(
        d.query.data(), d.codes.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue));
  });
}

}  // namespace

void RegisterNvqScoringBenchmarks() {
  for (const norvane_test::KernelSet& set : norvane_test::AllKernelSets()) {
    if (CanRun(set)) RegisterSet(set);
  }
  RegisterPlain();
}

}  // namespace norvane_bench

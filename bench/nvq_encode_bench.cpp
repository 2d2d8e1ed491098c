// SPDX-License-Identifier: Apache-2.0
// NVQ encoding: quantizing to 8-bit codes and the two losses, per kernel
// set at 16 to 1536 elements. Counters: elements per ns and ns per
// element.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"

namespace norvane_bench {

namespace {

void RegisterSet(const norvane_test::KernelSet& set) {
  const norvane::DispatchTable& t = *set.table;
  const std::string tag = std::string("/") + set.name;
  const NvqData& d = NvqInputs();
  auto out = std::make_shared<std::vector<unsigned char>>(kNvqMaxLength);
  RegisterNvqRow("BM_nvq_quantize_8bit" + tag, [&t, &d, out](size_t n) {
    t.nvq_quantize_8bit(d.values.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue,
                        out->data());
    benchmark::ClobberMemory();
  });
  RegisterNvqRow("BM_nvq_loss" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(
        t.nvq_loss(d.values.data(), n, kGrowthRate, kMidpoint, kMinValue, kMaxValue, 8));
  });
  RegisterNvqRow("BM_nvq_uniform_loss" + tag, [&t, &d](size_t n) {
    benchmark::DoNotOptimize(t.nvq_uniform_loss(d.values.data(), n, kMinValue, kMaxValue, 8));
  });
}

}  // namespace

void RegisterNvqEncodeBenchmarks() {
  for (const norvane_test::KernelSet& set : norvane_test::AllKernelSets()) {
    if (CanRun(set)) RegisterSet(set);
  }
}

}  // namespace norvane_bench

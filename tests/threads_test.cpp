// SPDX-License-Identifier: Apache-2.0
// Many threads calling the exports at once get the bits one thread gets:
// the library has no state but the table it filled at load.
//
// Fifteen threads draw calls of every row of the case table from one pool
// (made, and scored through the exports, on this thread first) and check
// each outcome, the two queries beside it. NORVANE_SOAK_CALLS sets the total
// number of kernel calls (default 100000); the soak run asks for millions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "support/case_runner.h"
#include "support/export_table.h"
#include "support/kernel_cases.h"
#include "support/kernel_sets.h"

namespace norvane_test {
namespace {

constexpr int kThreads = 15;
constexpr size_t kCallsPerRow = 12;  // pooled calls of each row
constexpr size_t kDefaultCalls = 100000;

const DataKind kDataKinds[] = {DataKind::kUnit, DataKind::kWide, DataKind::kSpecials};

size_t SoakCalls() {
  const char* env = getenv("NORVANE_SOAK_CALLS");
  if (env == nullptr || *env == '\0') return kDefaultCalls;
  return static_cast<size_t>(strtoull(env, nullptr, 10));
}

// The set the library bound, whose shapes (lane count) the calls are made for.
const KernelSet& ActiveSet() {
  const int level = norvane::isa_level_from_name(norvane_simd_get_active_isa());
  if (level >= 0) return KernelSetForLevel(level);
  ADD_FAILURE() << "unknown active level " << norvane_simd_get_active_isa();
  return KernelSetForLevel(0);
}

struct PooledCall {
  const KernelCase* row;
  Call call;
  Outcome expected;  // what the exports gave on one thread
};

// kCallsPerRow calls of every row, at sizes drawn from the row's sweep and
// with every kind of data, each scored once through the exports.
std::vector<PooledCall> MakePool(const KernelSet& set) {
  std::mt19937 rng(2024);
  std::vector<PooledCall> pool;
  for (const KernelCase& row : AllKernelCases()) {
    const std::vector<size_t> sizes = row.sweep_sizes(set);
    std::uniform_int_distribution<size_t> pick(0, sizes.size() - 1);
    for (size_t i = 0; i < kCallsPerRow; ++i) {
      Call call = row.make(rng, sizes[pick(rng)], kDataKinds[i % 3], set);
      Outcome expected = RunOnTable(row, ExportTable(), call, Placement::kFramed);
      pool.push_back({&row, std::move(call), std::move(expected)});
    }
  }
  return pool;
}

// What one thread saw: how many calls it made and the first difference.
struct ThreadReport {
  size_t calls = 0, mismatches = 0;
  std::string first;
};

void CallFromThread(const std::vector<PooledCall>& pool, size_t calls, unsigned seed,
                    const char* active, const char* cap, ThreadReport* report) {
  std::mt19937 rng(seed);
  // Every row first (in this thread's own order), then at random.
  std::vector<size_t> order(pool.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  for (size_t i = 0; i < calls; ++i) {
    const PooledCall& p = pool[i < order.size() ? order[i] : pick(rng)];
    const Outcome actual = RunOnTable(*p.row, ExportTable(), p.call, Placement::kFramed);
    const testing::AssertionResult same = SameOutcome(p.expected, actual);
    const bool queries_same =
        norvane_simd_get_active_isa() == active && norvane_simd_get_max_isa_env() == cap;
    ++report->calls;
    if (same && queries_same) continue;
    if (report->mismatches++ == 0) {
      report->first = std::string(p.row->name) + ", " + p.call.label + ": " +
                      (same ? "the queries changed" : same.message());
    }
  }
}

TEST(Threads, EveryExportFromFifteenThreadsMatchesOneThread) {
  const KernelSet& set = ActiveSet();
  const std::vector<PooledCall> pool = MakePool(set);
  const char* const active = norvane_simd_get_active_isa();
  const char* const cap = norvane_simd_get_max_isa_env();
  const size_t total = std::max(SoakCalls(), kThreads * pool.size());

  std::vector<ThreadReport> reports(kThreads);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    const size_t calls = total / kThreads + (static_cast<size_t>(t) < total % kThreads ? 1 : 0);
    threads.emplace_back(CallFromThread, std::cref(pool), calls, 1000u + t, active, cap,
                         &reports[t]);
  }
  for (std::thread& th : threads) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  size_t calls = 0;
  for (int t = 0; t < kThreads; ++t) {
    calls += reports[t].calls;
    EXPECT_EQ(0u, reports[t].mismatches) << "thread " << t << ", first: " << reports[t].first;
  }
  EXPECT_EQ(total, calls);
  std::printf(
      "%zu kernel calls (and as many of each query) from %d threads, %zu pooled calls "
      "of %zu rows, on %s, in %.1f s\n",
      calls, kThreads, pool.size(), AllKernelCases().size(), active, seconds);
}

}  // namespace
}  // namespace norvane_test

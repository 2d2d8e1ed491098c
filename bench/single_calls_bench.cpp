// SPDX-License-Identifier: Apache-2.0
// Single calls at the lengths where a call's fixed cost shows: max_f32 on
// NaN-free data and assemble_and_sum_f32 one call per code with the codes
// in cache, each on every kernel set the processor runs (called directly),
// through the export, and beside its peers. The contenders take turns in
// short passes, many rounds, in one process: on a shared machine whose clock
// moves by a factor of two within seconds, only neighbours a few
// microseconds apart see the same clock. Prints ns per call as min-max
// (median) over the rounds, and each contender's ratio to the best peer:
// of the two minima, and the range of the ratios within a round.
//
//   taskset -c CORE norvane_bench_single [ROUNDS]
//
// The export runs the set NORVANE_MAX_ISA leaves it (named in the title).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "float_peers.h"
#include "kernel_sets.h"
#include "norvane_simd.h"
#include "norvane_simd_table.h"
#include "pq_peers.h"
#include "rounds_common.h"

namespace norvane_bench {
float sse42_autovec_max_f32(const float* values, size_t length);
float sse42_chain_max_f32(const float* values, size_t length);
}  // namespace norvane_bench

namespace {

using norvane_bench::RandomFloats;

constexpr size_t kMaxLengths[] = {16, 32, 64, 128, 256, 768, 1024, 4096};
constexpr size_t kSubspaceCounts[] = {8, 16, 32};
constexpr int kClusters = 256;
// Codes that stay in cache with the table, as a graph search's neighbours do.
constexpr size_t kCachedCodes = 8192;
// Elements per max_f32 pass: about 2 to 10 microseconds at every length.
constexpr size_t kElementsPerPass = 16384;

volatile float g_sink;
volatile uint32_t g_sink_bits;

// The passes keep their results as a sum of bit patterns, in an integer
// register that survives the calls: a float sum lives in a register every
// call may clobber, so it goes through the stack each time, and that
// store-and-reload chain set a floor of its own under the short calls,
// which moved from process to process with the stack's address.
inline uint32_t BitsOf(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  return bits;
}

struct Contender {
  std::string name;
  bool peer;
  std::function<void()> pass;
  std::vector<double> ns;  // per call, one per round
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every contender once per round after a warm-up pass, the order rotated
// each round so that none always follows the same neighbour.
void RunRounds(std::vector<Contender>& cs, size_t calls_per_pass, int rounds) {
  for (Contender& c : cs) c.pass();
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < cs.size(); ++k) {
      Contender& c = cs[(k + static_cast<size_t>(r)) % cs.size()];
      const auto start = std::chrono::steady_clock::now();
      c.pass();
      const auto end = std::chrono::steady_clock::now();
      c.ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                     static_cast<double>(calls_per_pass));
    }
  }
}

// Within each round, c's time over ref's.
std::vector<double> RoundRatios(const Contender& c, const Contender& ref) {
  std::vector<double> ratios;
  for (size_t r = 0; r < c.ns.size(); ++r) ratios.push_back(c.ns[r] / ref.ns[r]);
  return ratios;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Each contender's range, and its ratios to the best peer (the one with the
// lowest minimum) and to each same-width reference there is.
void Print(const std::string& title, const std::vector<Contender>& cs,
           const std::vector<std::string>& same_width = {}) {
  const Contender* best = nullptr;
  std::vector<const Contender*> references;
  for (const Contender& c : cs) {
    if (c.peer && (!best || Min(c.ns) < Min(best->ns))) best = &c;
    if (std::find(same_width.begin(), same_width.end(), c.name) != same_width.end()) {
      references.push_back(&c);
    }
  }
  const auto is_reference = [&references](const Contender& c) {
    return std::find(references.begin(), references.end(), &c) != references.end();
  };
  printf("%s\n", title.c_str());
  for (const Contender& c : cs) {
    const auto [lo, hi] = std::minmax_element(c.ns.begin(), c.ns.end());
    printf("  %-22s %8.2f - %8.2f ns (median %8.2f)", c.name.c_str(), *lo, *hi, Median(c.ns));
    if (best && &c != best && !is_reference(c)) {
      const std::vector<double> ratios = RoundRatios(c, *best);
      const auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
      printf("  %5.2fx best peer %s (per round %4.2f-%4.2f, median %4.2f)", *lo / Min(best->ns),
             best->name.c_str(), *rlo, *rhi, Median(ratios));
    }
    if (!c.peer && !is_reference(c)) {
      for (const Contender* r : references) {
        printf("  median %4.2fx %s", Median(RoundRatios(c, *r)), r->name.c_str());
      }
    }
    printf("\n");
  }
}

using MaxFn = float (*)(const float*, size_t);

// One pass of max_f32 calls; F a template argument so that each call is a
// direct one (the export's through the PLT, as a user's would be).
template <MaxFn F>
std::function<void()> MaxPass(const float* v, size_t n) {
  const size_t calls = kElementsPerPass / n + 16;
  return [v, n, calls] {
    uint32_t sum = 0;
    for (size_t i = 0; i < calls; ++i) sum += BitsOf(F(v, n));
    g_sink_bits = sum;
  };
}

// The values start on a cache line in every build and every process: a
// vector's address moves with the allocations made before it, and at 16
// elements a load that crosses a line is a good part of the call.
constexpr size_t kLineFloats = 64 / sizeof(float);
const float* LineAligned(std::vector<float>& storage, const std::vector<float>& values) {
  storage.assign(values.size() + kLineFloats, 0.0f);
  const size_t skip =
      (kLineFloats - reinterpret_cast<uintptr_t>(storage.data()) / sizeof(float) % kLineFloats) %
      kLineFloats;
  std::copy(values.begin(), values.end(), storage.begin() + static_cast<ptrdiff_t>(skip));
  return storage.data() + skip;
}

void BenchMax(const std::vector<const norvane_test::KernelSet*>& sets, int rounds) {
  std::vector<float> storage;
  const float* values = LineAligned(storage, RandomFloats(4096, 7));
  for (size_t n : kMaxLengths) {
    std::vector<Contender> cs;
    for (const norvane_test::KernelSet* set : sets) {
      const std::string name = set->name;
      if (name == "SSE42") cs.push_back({name, false, MaxPass<SSE42::max_f32>(values, n), {}});
      if (name == "AVX2") cs.push_back({name, false, MaxPass<AVX2::max_f32>(values, n), {}});
      if (name == "AVX3") cs.push_back({name, false, MaxPass<AVX3::max_f32>(values, n), {}});
    }
    cs.push_back({"export", false, MaxPass<::max_f32>(values, n), {}});
    cs.push_back({"plain_native", true, MaxPass<norvane_bench::plain_max_f32>(values, n), {}});
    cs.push_back({"autovec_native", true, MaxPass<norvane_bench::autovec_max_f32>(values, n), {}});
#if NORVANE_BENCH_HAVE_EIGEN
    cs.push_back({"eigen", true, MaxPass<norvane_bench::eigen_max_f32>(values, n), {}});
#endif
    // Not a best-peer candidate: the SSE42 set's same-width comparison.
    cs.push_back(
        {"autovec_sse42", false, MaxPass<norvane_bench::sse42_autovec_max_f32>(values, n), {}});
    // Nor this: the kernel's earlier single-chain form, for the SSE42 set.
    cs.push_back(
        {"chain_sse42", false, MaxPass<norvane_bench::sse42_chain_max_f32>(values, n), {}});
    RunRounds(cs, kElementsPerPass / n + 16, rounds);
    Print("max_f32, length " + std::to_string(n) + ", export on " + norvane_simd_get_active_isa(),
          cs, {"autovec_sse42", "chain_sse42"});
  }
}

using AssembleFn = float (*)(const float*, int, const unsigned char*, int, size_t);

template <AssembleFn F>
std::function<void()> AssemblePass(const float* table, const uint8_t* codes, size_t M) {
  return [table, codes, M] {
    uint32_t sum = 0;
    for (size_t i = 0; i < kCachedCodes; ++i)
      sum += BitsOf(F(table, kClusters, codes + i * M, 0, M));
    g_sink_bits = sum;
  };
}

void BenchAssemble(const std::vector<const norvane_test::KernelSet*>& sets, int rounds) {
  for (size_t M : kSubspaceCounts) {
    std::mt19937 rng(11);
    std::vector<uint8_t> codes(kCachedCodes * M);
    for (uint8_t& b : codes) b = static_cast<uint8_t>(rng());
    const std::vector<float> table = RandomFloats(M * kClusters, 12);
    const std::vector<float> centroids = RandomFloats(M * kClusters * 4, 15);
    const std::vector<float> query = RandomFloats(M * 4, 16);
    const std::unique_ptr<norvane_bench::FaissPq> faiss =
        norvane_bench::FaissPq::Make(M, 4, centroids.data());
    std::vector<Contender> cs;
    for (const norvane_test::KernelSet* set : sets) {
      const std::string name = set->name;
      const float* t = table.data();
      const uint8_t* c = codes.data();
      if (name == "SSE42")
        cs.push_back({name, false, AssemblePass<SSE42::assemble_and_sum_f32>(t, c, M), {}});
      if (name == "AVX2")
        cs.push_back({name, false, AssemblePass<AVX2::assemble_and_sum_f32>(t, c, M), {}});
      if (name == "AVX3")
        cs.push_back({name, false, AssemblePass<AVX3::assemble_and_sum_f32>(t, c, M), {}});
    }
    cs.push_back(
        {"export", false, AssemblePass<::assemble_and_sum_f32>(table.data(), codes.data(), M), {}});
    if (faiss) {
      cs.push_back({"faiss search_ip",
                    true,
                    [&] { g_sink = faiss->SearchIpBest(query.data(), codes.data(), kCachedCodes); },
                    {}});
    }
    RunRounds(cs, kCachedCodes, rounds);
    Print("assemble_and_sum_f32, one call per code, " + std::to_string(kCachedCodes) +
              " codes in cache, 256 clusters, M = " + std::to_string(M) + ", export on " +
              norvane_simd_get_active_isa(),
          cs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const std::vector<const norvane_test::KernelSet*> sets = norvane_bench::RunnableKernelSets();
  norvane_bench::set_up_peers();
  BenchMax(sets, rounds);
  BenchAssemble(sets, rounds);
  return 0;
}

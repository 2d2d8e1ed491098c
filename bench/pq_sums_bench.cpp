// SPDX-License-Identifier: Apache-2.0
// Product quantization code sums: scoring codes against partial-sum
// tables, on every kernel set the processor can run and through the export,
// beside a plain loop built for this machine and FAISS's product quantizer.
//
// 100 000 random codes of M bytes scored against one table of M x 256
// entries per iteration, one call per code, so that the table stays in
// cache and the codes stream; the counter gives ns per code. FAISS scores
// the same codes with its batch search (k = 1, its table built inside) and
// with its per-code distance computer. The _cached rows score only the first
// 8192 codes, which stay in cache with the table (FAISS builds its table
// inside each batch call: a few ns per code at this count).
#include <benchmark/benchmark.h>
#include <string.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "pq_peers.h"

namespace norvane_bench {

namespace {

constexpr size_t kCodes = 100000;
constexpr size_t kSubspaceCounts[] = {8, 16, 32, 64, 96, 192};
constexpr size_t kCachedSubspaceCounts[] = {8, 16, 24, 32};
// The pair table holds 32 896 entries per subspace: past 32 subspaces it no
// longer stays in cache, which is another benchmark.
constexpr size_t kMaxPairSubspaces = 32;

struct CodeData {
  std::vector<uint8_t> codes;     // kCodes codes of M bytes
  std::vector<float> table;       // M x 256
  std::vector<float> magnitudes;  // M x 256, non-negative
  std::vector<float> pair_table;  // M triangles, only for short codes
  std::vector<float> centroids;   // M x 256 x 4, for FAISS
  std::vector<float> query;       // 4 M
};

const CodeData& CodeDataFor(size_t M) {
  static std::map<size_t, CodeData> cache;
  CodeData& d = cache[M];
  if (d.codes.empty()) {
    std::mt19937 rng(11);
    d.codes.resize(kCodes * M);
    for (uint8_t& b : d.codes) b = static_cast<uint8_t>(rng());
    d.table = RandomFloats(M * kClusters, 12);
    d.magnitudes = RandomFloats(M * kClusters, 13);
    for (float& x : d.magnitudes) x = x < 0 ? -x : x;
    if (M <= kMaxPairSubspaces)
      d.pair_table = RandomFloats(M * kClusters * (kClusters + 1) / 2, 14);
    d.centroids = RandomFloats(M * kClusters * 4, 15);
    d.query = RandomFloats(M * 4, 16);
  }
  return d;
}

// The first this many codes, 64 to 256 KiB, stay in the caches as
// the table does: the per-call cost of a graph search visiting neighbours
// whose codes it has just fetched, without the stream of the full set.
constexpr size_t kCachedCodes = 8192;

// score(data, code i) for the first `count` codes; the sum of the scores'
// bit patterns is kept, in an integer register that survives the calls (a
// float sum would go through the stack around every call, a chain of its
// own under the short codes).
template <class Score>
void RunCodes(benchmark::State& state, Score score, size_t count = kCodes) {
  const size_t M = static_cast<size_t>(state.range(0));
  const CodeData& d = CodeDataFor(M);
  for (auto _ : state) {
    uint32_t sink = 0;
    for (size_t i = 0; i < count; ++i) {
      const float x = score(d, d.codes.data() + i * M, M);
      uint32_t bits;
      memcpy(&bits, &x, sizeof(bits));
      sink += bits;
    }
    benchmark::DoNotOptimize(sink);
  }
  SetNsPer(state, "ns/code", static_cast<double>(count));
}

using AssembleKernel = float (*)(const float*, int, const unsigned char*, int, size_t);
using PairKernel = float (*)(const float*, size_t, const unsigned char*, int, const unsigned char*,
                             int, int);
using CosineKernel = float (*)(const unsigned char*, int, size_t, int, const float*, const float*,
                               float);

void RunAssemble(benchmark::State& state, AssembleKernel kernel, size_t count = kCodes) {
  RunCodes(
      state,
      [kernel](const CodeData& d, const uint8_t* code, size_t M) {
        return kernel(d.table.data(), kClusters, code, 0, M);
      },
      count);
}

// Each code against the next one, so that both codes stream.
void RunPair(benchmark::State& state, PairKernel kernel) {
  RunCodes(state, [kernel](const CodeData& d, const uint8_t* code, size_t M) {
    const uint8_t* other = code + M < d.codes.data() + d.codes.size() ? code + M : d.codes.data();
    return kernel(d.pair_table.data(), M, code, 0, other, 0, kClusters);
  });
}

void RunCosine(benchmark::State& state, CosineKernel kernel) {
  RunCodes(state, [kernel](const CodeData& d, const uint8_t* code, size_t M) {
    return kernel(code, 0, M, kClusters, d.table.data(), d.magnitudes.data(), 2.0f);
  });
}

// One batch search over the first `count` codes per iteration.
void RunFaissSearch(benchmark::State& state, size_t count = kCodes) {
  const size_t M = static_cast<size_t>(state.range(0));
  const CodeData& d = CodeDataFor(M);
  const std::unique_ptr<FaissPq> pq = FaissPq::Make(M, 4, d.centroids.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(pq->SearchIpBest(d.query.data(), d.codes.data(), count));
  }
  SetNsPer(state, "ns/code", static_cast<double>(count));
}

void RunFaissDistanceComputer(benchmark::State& state) {
  const size_t M = static_cast<size_t>(state.range(0));
  const CodeData& d = CodeDataFor(M);
  const std::unique_ptr<FaissPq> pq = FaissPq::Make(M, 4, d.centroids.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(pq->DistanceComputerSum(d.query.data(), d.codes.data(), kCodes));
  }
  SetNsPer(state, "ns/code", kCodes);
}

void RegisterCodeSums(const std::vector<SetTable>& sets, bool have_faiss) {
  for (size_t M : kSubspaceCounts) {
    const int64_t arg = static_cast<int64_t>(M);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow("BM_assemble_and_sum_f32/" + s.name, s.name, arg,
                  [&t](benchmark::State& st) { RunAssemble(st, t.assemble_and_sum_f32); });
    }
    RegisterRow("BM_assemble_and_sum_f32/plain_native", "", arg, [](benchmark::State& st) {
      RunAssemble(st,
                  [](const float* table, int clusters, const unsigned char* code, int, size_t M) {
                    return plain_assemble_and_sum_f32(table, clusters, code, M);
                  });
    });
    if (have_faiss) {
      RegisterRow("BM_assemble_and_sum_f32/faiss_search_ip", "", arg,
                  [](benchmark::State& st) { RunFaissSearch(st); });
      RegisterRow("BM_assemble_and_sum_f32/faiss_distance_computer", "", arg,
                  RunFaissDistanceComputer);
    }
  }
  // The same with the codes in cache, at the lengths a graph index uses.
  for (size_t M : kCachedSubspaceCounts) {
    const int64_t arg = static_cast<int64_t>(M);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow(
          "BM_assemble_and_sum_f32_cached/" + s.name, s.name, arg,
          [&t](benchmark::State& st) { RunAssemble(st, t.assemble_and_sum_f32, kCachedCodes); });
    }
    if (have_faiss) {
      RegisterRow("BM_assemble_and_sum_f32_cached/faiss_search_ip", "", arg,
                  [](benchmark::State& st) { RunFaissSearch(st, kCachedCodes); });
    }
  }
  for (size_t M : kSubspaceCounts) {
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow(
          "BM_pq_decoded_cosine_similarity_f32/" + s.name, s.name, static_cast<int64_t>(M),
          [&t](benchmark::State& st) { RunCosine(st, t.pq_decoded_cosine_similarity_f32); });
    }
  }
  for (size_t M : kSubspaceCounts) {
    if (M > kMaxPairSubspaces) continue;
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow("BM_assemble_and_sum_pq_f32/" + s.name, s.name, static_cast<int64_t>(M),
                  [&t](benchmark::State& st) { RunPair(st, t.assemble_and_sum_pq_f32); });
    }
  }
}

}  // namespace

void RegisterPqSumsBenchmarks() { RegisterCodeSums(Implementations(), HaveFaiss()); }

}  // namespace norvane_bench

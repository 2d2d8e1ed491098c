// Product quantization: building partial-sum tables and scoring codes, on
// every kernel set the processor can run and through the export, beside a
// plain loop built for this machine and FAISS's product quantizer.
//
// Table rows: 8 subspaces of one size with 256 centroids each, one table of
// 8 rows per iteration (FAISS builds the same table in one call); counters
// give ns per row and per entry.
//
// Code sums: 100 000 random codes of M bytes scored against one table of
// M x 256 entries per iteration, one call per code, so that the table stays
// in cache and the codes stream; the counter gives ns per code. FAISS scores
// the same codes with its batch search (k = 1, its table built inside) and
// with its per-code distance computer. The _cached rows score only the first
// 8192 codes, which stay in cache with the table (FAISS builds its table
// inside each batch call: a few ns per code at this count).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "norvane_bench_families.h"
#include "norvane_bench_pq_peers.h"
#include "norvane_simd.h"
#include "norvane_simd_table.h"

namespace norvane_bench {

namespace {

constexpr int kClusters = 256;
constexpr size_t kTableRows = 8;
constexpr size_t kCodes = 100000;
constexpr size_t kSubspaceSizes[] = {2, 4, 8, 16, 12, 48, 96};
constexpr size_t kSubspaceCounts[] = {8, 16, 32, 64, 96, 192};
constexpr size_t kCachedSubspaceCounts[] = {8, 16, 24, 32};
// The pair table holds 32 896 entries per subspace: past 32 subspaces it no
// longer stays in cache, which is another benchmark.
constexpr size_t kMaxPairSubspaces = 32;

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// ns per item: the rate counter inverted, scaled from seconds.
void SetNsPer(benchmark::State& state, const char* name, double items_per_iteration) {
  state.counters[name] = benchmark::Counter(
      static_cast<double>(state.iterations()) * items_per_iteration * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Table building -----------------------------------------------------------

struct TableData {
  std::vector<float> codebooks;  // kTableRows codebooks of 256 centroids
  std::vector<float> query;      // kTableRows slices
  std::vector<float> table;
};

const TableData& TableDataFor(size_t size) {
  static std::map<size_t, TableData> cache;
  TableData& d = cache[size];
  if (d.table.empty()) {
    d.codebooks = RandomFloats(kTableRows * kClusters * size, 7);
    d.query = RandomFloats(kTableRows * size, 8);
    d.table.assign(kTableRows * kClusters, 0.0f);
  }
  return d;
}

// fill(codebook of subspace m, m, size, query slice start, table).
using RowFiller = std::function<void(const float*, int, size_t, const float*, int, float*)>;

void RunTable(benchmark::State& state, const RowFiller& fill) {
  const size_t size = static_cast<size_t>(state.range(0));
  TableData& d = const_cast<TableData&>(TableDataFor(size));
  for (auto _ : state) {
    for (size_t m = 0; m < kTableRows; ++m) {
      fill(d.codebooks.data() + m * kClusters * size, static_cast<int>(m), size,
           d.query.data(), static_cast<int>(m * size), d.table.data());
    }
    benchmark::ClobberMemory();
  }
  SetNsPer(state, "ns/row", kTableRows);
  SetNsPer(state, "ns/entry", kTableRows * kClusters);
}

using QueryRowKernel = void (*)(const float*, int, size_t, int, const float*, int, float*);
using SelfRowKernel = void (*)(const float*, int, size_t, int, float*);

RowFiller QueryRow(QueryRowKernel kernel) {
  return [kernel](const float* codebook, int m, size_t size, const float* query, int offset,
                  float* table) { kernel(codebook, m, size, kClusters, query, offset, table); };
}

RowFiller SelfRow(SelfRowKernel kernel) {
  return [kernel](const float* codebook, int m, size_t size, const float*, int, float* table) {
    kernel(codebook, m, size, kClusters, table);
  };
}

using PlainRow = void (*)(const float*, size_t, int, const float*, float*);

RowFiller PlainQueryRow(PlainRow plain) {
  return [plain](const float* codebook, int m, size_t size, const float* query, int offset,
                 float* table) {
    plain(codebook, size, kClusters, query + offset, table + static_cast<size_t>(m) * kClusters);
  };
}

// FAISS builds all rows of the table in one call.
void RunFaissTable(benchmark::State& state, bool inner_product) {
  const size_t size = static_cast<size_t>(state.range(0));
  TableData& d = const_cast<TableData&>(TableDataFor(size));
  const std::unique_ptr<FaissPq> pq = FaissPq::Make(kTableRows, size, d.codebooks.data());
  for (auto _ : state) {
    if (inner_product) {
      pq->InnerProductTable(d.query.data(), d.table.data());
    } else {
      pq->DistanceTable(d.query.data(), d.table.data());
    }
    benchmark::ClobberMemory();
  }
  SetNsPer(state, "ns/row", kTableRows);
  SetNsPer(state, "ns/entry", kTableRows * kClusters);
}

// ---- Code sums ---------------------------------------------------------------------

struct CodeData {
  std::vector<uint8_t> codes;       // kCodes codes of M bytes
  std::vector<float> table;         // M x 256
  std::vector<float> magnitudes;    // M x 256, non-negative
  std::vector<float> pair_table;    // M triangles, only for short codes
  std::vector<float> centroids;     // M x 256 x 4, for FAISS
  std::vector<float> query;         // 4 M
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
    if (M <= kMaxPairSubspaces) d.pair_table = RandomFloats(M * kClusters * (kClusters + 1) / 2, 14);
    d.centroids = RandomFloats(M * kClusters * 4, 15);
    d.query = RandomFloats(M * 4, 16);
  }
  return d;
}

// The first this many codes, 64 to 256 KiB, stay in the caches as
// the table does: the per-call cost of a graph search visiting neighbours
// whose codes it has just fetched, without the stream of the full set.
constexpr size_t kCachedCodes = 8192;

// score(data, code i) for the first `count` codes; the sum of the scores is
// kept.
template <class Score>
void RunCodes(benchmark::State& state, Score score, size_t count = kCodes) {
  const size_t M = static_cast<size_t>(state.range(0));
  const CodeData& d = CodeDataFor(M);
  for (auto _ : state) {
    float sink = 0.0f;
    for (size_t i = 0; i < count; ++i) sink += score(d, d.codes.data() + i * M, M);
    benchmark::DoNotOptimize(sink);
  }
  SetNsPer(state, "ns/code", static_cast<double>(count));
}

using AssembleKernel = float (*)(const float*, int, const unsigned char*, int, size_t);
using PairKernel = float (*)(const float*, size_t, const unsigned char*, int,
                             const unsigned char*, int, int);
using CosineKernel = float (*)(const unsigned char*, int, size_t, int, const float*,
                               const float*, float);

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

// ---- Registration -------------------------------------------------------------

struct SetTable {
  std::string name;
  const norvane::DispatchTable* table;
};

// The runnable kernel sets, then the exports (labelled with the active level).
std::vector<SetTable> Implementations() {
  static const norvane::DispatchTable exports = {
#define NORVANE_BENCH_EXPORT_ENTRY(name, slot) &::name,
      NORVANE_KERNEL_LIST(NORVANE_BENCH_EXPORT_ENTRY)
#undef NORVANE_BENCH_EXPORT_ENTRY
  };
  std::vector<SetTable> sets;
  for (const norvane_test::KernelSet& s : norvane_test::AllKernelSets()) {
    if (norvane_test::MissingFeatures(s).empty()) sets.push_back({s.name, s.table});
  }
  sets.push_back({"export", &exports});
  return sets;
}

template <class Body>
void Register(const std::string& name, const std::string& impl, int64_t arg, Body body) {
  const bool exported = impl == "export";
  benchmark::RegisterBenchmark(name.c_str(), [body, exported](benchmark::State& state) {
    if (exported) state.SetLabel(norvane_simd_get_active_isa());
    body(state);
  })->Arg(arg);
}

void RegisterTables(const std::vector<SetTable>& sets, bool have_faiss) {
  for (size_t size : kSubspaceSizes) {
    const int64_t arg = static_cast<int64_t>(size);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_calculate_partial_sums_dot_f32/" + s.name, s.name, arg,
               [&t](benchmark::State& st) { RunTable(st, QueryRow(t.calculate_partial_sums_dot_f32)); });
    }
    Register("BM_calculate_partial_sums_dot_f32/plain_native", "", arg, [](benchmark::State& st) {
      RunTable(st, PlainQueryRow(plain_partial_sums_dot_f32));
    });
    if (have_faiss) {
      Register("BM_calculate_partial_sums_dot_f32/faiss_inner_prod_table", "", arg,
               [](benchmark::State& st) { RunFaissTable(st, true); });
    }
  }
  for (size_t size : kSubspaceSizes) {
    const int64_t arg = static_cast<int64_t>(size);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_calculate_partial_sums_euclidean_f32/" + s.name, s.name, arg,
               [&t](benchmark::State& st) {
                 RunTable(st, QueryRow(t.calculate_partial_sums_euclidean_f32));
               });
    }
    Register("BM_calculate_partial_sums_euclidean_f32/plain_native", "", arg,
             [](benchmark::State& st) { RunTable(st, PlainQueryRow(plain_partial_sums_euclidean_f32)); });
    if (have_faiss) {
      Register("BM_calculate_partial_sums_euclidean_f32/faiss_distance_table", "", arg,
               [](benchmark::State& st) { RunFaissTable(st, false); });
    }
  }
  for (size_t size : kSubspaceSizes) {
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_calculate_partial_sums_self_magnitude_f32/" + s.name, s.name,
               static_cast<int64_t>(size), [&t](benchmark::State& st) {
                 RunTable(st, SelfRow(t.calculate_partial_sums_self_magnitude_f32));
               });
    }
  }
}

void RegisterCodeSums(const std::vector<SetTable>& sets, bool have_faiss) {
  for (size_t M : kSubspaceCounts) {
    const int64_t arg = static_cast<int64_t>(M);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_assemble_and_sum_f32/" + s.name, s.name, arg,
               [&t](benchmark::State& st) { RunAssemble(st, t.assemble_and_sum_f32); });
    }
    Register("BM_assemble_and_sum_f32/plain_native", "", arg, [](benchmark::State& st) {
      RunAssemble(st, [](const float* table, int clusters, const unsigned char* code, int,
                         size_t M) { return plain_assemble_and_sum_f32(table, clusters, code, M); });
    });
    if (have_faiss) {
      Register("BM_assemble_and_sum_f32/faiss_search_ip", "", arg,
               [](benchmark::State& st) { RunFaissSearch(st); });
      Register("BM_assemble_and_sum_f32/faiss_distance_computer", "", arg,
               RunFaissDistanceComputer);
    }
  }
  // The same with the codes in cache, at the lengths a graph index uses.
  for (size_t M : kCachedSubspaceCounts) {
    const int64_t arg = static_cast<int64_t>(M);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_assemble_and_sum_f32_cached/" + s.name, s.name, arg, [&t](benchmark::State& st) {
        RunAssemble(st, t.assemble_and_sum_f32, kCachedCodes);
      });
    }
    if (have_faiss) {
      Register("BM_assemble_and_sum_f32_cached/faiss_search_ip", "", arg,
               [](benchmark::State& st) { RunFaissSearch(st, kCachedCodes); });
    }
  }
  for (size_t M : kSubspaceCounts) {
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_pq_decoded_cosine_similarity_f32/" + s.name, s.name, static_cast<int64_t>(M),
               [&t](benchmark::State& st) { RunCosine(st, t.pq_decoded_cosine_similarity_f32); });
    }
  }
  for (size_t M : kSubspaceCounts) {
    if (M > kMaxPairSubspaces) continue;
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      Register("BM_assemble_and_sum_pq_f32/" + s.name, s.name, static_cast<int64_t>(M),
               [&t](benchmark::State& st) { RunPair(st, t.assemble_and_sum_pq_f32); });
    }
  }
}

}  // namespace

void RegisterPqBenchmarks() {
  const bool have_faiss = FaissPq::Make(1, 2, RandomFloats(2 * kClusters, 1).data()) != nullptr;
  if (!have_faiss) {
    fprintf(stderr, "norvane_bench: skipping FAISS: libfaiss-dev was not found at build time\n");
  }
  const std::vector<SetTable> sets = Implementations();
  RegisterTables(sets, have_faiss);
  RegisterCodeSums(sets, have_faiss);
}

}  // namespace norvane_bench

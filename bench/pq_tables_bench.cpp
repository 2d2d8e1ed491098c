// SPDX-License-Identifier: Apache-2.0
// Product quantization tables: building partial-sum table rows, on every
// kernel set the processor can run and through the export, beside a plain
// loop built for this machine and FAISS's product quantizer.
//
// 8 subspaces of one size with 256 centroids each, one table of 8 rows per
// iteration (FAISS builds the same table in one call); counters give ns per
// row and per entry.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "pq_peers.h"

namespace norvane_bench {

namespace {

// Number of subspaces and, since each one yields a row, of table rows. Row m covers entries m *
// 256 to m * 256 + 255.
constexpr size_t kTableRows = 8;
constexpr size_t kSubspaceSizes[] = {2, 4, 8, 16, 12, 48, 96};

// Inputs and output for one subspace size. With size 4 that is 8 * 256 * 4 = 8192 codebook floats,
// 32 query floats and 2048 table entries.
struct TableData {
  std::vector<float> codebooks;  // kTableRows codebooks of 256 centroids
  std::vector<float> query;      // kTableRows slices
  std::vector<float> table;
};

// Fixed seeds and one cached entry per size give every contender of a size the same inputs. The
// returned reference stays valid as more sizes are added, because std::map does not move its
// elements.
const TableData& TableDataFor(size_t size) {
  static std::map<size_t, TableData> cache;
  TableData& d = cache[size];
  // The table is filled last and is never empty afterwards, so it doubles as the mark of a
  // finished entry.
  if (d.table.empty()) {
    d.codebooks = RandomFloats(kTableRows * kClusters * size, 7);
    d.query = RandomFloats(kTableRows * size, 8);
    d.table.assign(kTableRows * kClusters, 0.0f);
  }
  return d;
}

// fill(codebook of subspace m, m, size, query slice start, table).
using RowFiller = std::function<void(const float*, int, size_t, const float*, int, float*)>;

// Times one whole table per iteration, row by row. The std::function call around each row is part
// of the measured time, the same for kernels and plain loops.
void RunTable(benchmark::State& state, const RowFiller& fill) {
  const size_t size = static_cast<size_t>(state.range(0));
  // The cached object itself is not const, so casting const away is well defined; the fills write
  // only to the table.
  TableData& d = const_cast<TableData&>(TableDataFor(size));
  for (auto _ : state) {
    for (size_t m = 0; m < kTableRows; ++m) {
      // The codebook pointer is advanced to its subspace, while query and table are passed from
      // their start with an offset and a row index. For m = 3 and size 4 the codebook begins at
      // float 3072 and the query slice at 12.
      fill(d.codebooks.data() + m * kClusters * size, static_cast<int>(m), size, d.query.data(),
           static_cast<int>(m * size), d.table.data());
    }
    // Makes the compiler assume the table is read here, so the stores cannot be dropped.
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

// Adapts a kernel that takes no query: the slice and its offset are accepted and ignored.
RowFiller SelfRow(SelfRowKernel kernel) {
  return [kernel](const float* codebook, int m, size_t size, const float*, int, float* table) {
    kernel(codebook, m, size, kClusters, table);
  };
}

using PlainRow = void (*)(const float*, size_t, int, const float*, float*);

RowFiller PlainQueryRow(PlainRow plain) {
  return [plain](const float* codebook, int m, size_t size, const float* query, int offset,
                 float* table) {
    // The plain loop knows neither row index nor offset, so both pointers are advanced here: row 3
    // starts at entry 768.
    plain(codebook, size, kClusters, query + offset, table + static_cast<size_t>(m) * kClusters);
  };
}

// FAISS builds all rows of the table in one call.
void RunFaissTable(benchmark::State& state, bool inner_product) {
  const size_t size = static_cast<size_t>(state.range(0));
  TableData& d = const_cast<TableData&>(TableDataFor(size));
  // Built before the loop, so the quantizer's setup stays out of the timing.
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

void RegisterTables(const std::vector<SetTable>& sets, bool have_faiss) {
  for (size_t size : kSubspaceSizes) {
    const int64_t arg = static_cast<int64_t>(size);
    for (const SetTable& s : sets) {
      // The lambdas below refer to the dispatch table itself, not to the vector's element, so the
      // table must outlive the benchmark runs but the vector need not.
      const norvane::DispatchTable& t = *s.table;
      RegisterRow(
          "BM_calculate_partial_sums_dot_f32/" + s.name, s.name, arg,
          [&t](benchmark::State& st) { RunTable(st, QueryRow(t.calculate_partial_sums_dot_f32)); });
    }
    RegisterRow(
        "BM_calculate_partial_sums_dot_f32/plain_native", "", arg,
        [](benchmark::State& st) { RunTable(st, PlainQueryRow(plain_partial_sums_dot_f32)); });
    if (have_faiss) {
      RegisterRow("BM_calculate_partial_sums_dot_f32/faiss_inner_prod_table", "", arg,
                  [](benchmark::State& st) { RunFaissTable(st, true); });
    }
  }
  for (size_t size : kSubspaceSizes) {
    const int64_t arg = static_cast<int64_t>(size);
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow("BM_calculate_partial_sums_euclidean_f32/" + s.name, s.name, arg,
                  [&t](benchmark::State& st) {
                    RunTable(st, QueryRow(t.calculate_partial_sums_euclidean_f32));
                  });
    }
    RegisterRow("BM_calculate_partial_sums_euclidean_f32/plain_native", "", arg,
                [](benchmark::State& st) {
                  RunTable(st, PlainQueryRow(plain_partial_sums_euclidean_f32));
                });
    if (have_faiss) {
      RegisterRow("BM_calculate_partial_sums_euclidean_f32/faiss_distance_table", "", arg,
                  [](benchmark::State& st) { RunFaissTable(st, false); });
    }
  }
  // Self magnitudes are compared across kernel sets only, with no plain or FAISS row beside them.
  for (size_t size : kSubspaceSizes) {
    for (const SetTable& s : sets) {
      const norvane::DispatchTable& t = *s.table;
      RegisterRow("BM_calculate_partial_sums_self_magnitude_f32/" + s.name, s.name,
                  static_cast<int64_t>(size), [&t](benchmark::State& st) {
                    RunTable(st, SelfRow(t.calculate_partial_sums_self_magnitude_f32));
                  });
    }
  }
}

}  // namespace

void RegisterPqTablesBenchmarks() { RegisterTables(Implementations(), HaveFaiss()); }

}  // namespace norvane_bench

// SPDX-License-Identifier: Apache-2.0
// The search calls against their peers, in one process, contenders
// interleaved round by round, min-max over the rounds:
//   cross  256 queries x 60000 rows x 784: each set's cross (dot, L2), one
//          OpenBLAS sgemm (one thread), the loop of single exports;
//   cross-cache  the same calls, 72 x 2000 x 784, ten per round: rows in
//          L3, queries in L2, the tiles' own cost with less of memory's noise;
//   knn    k = 10 over the same rows at 1, 16, 256, 1000 queries: each set's
//          knn (L2) and FAISS IndexFlatL2 with all queries in one call;
//   knn-cross  knn's own cost: per set, knn L2 (k = 10) beside the L2 cross
//          of the same 256 (and 1000) x 60000 x 784, the cross once into its
//          full matrix and once with out_stride 0 (every query's scores over
//          one row of 60000, which stays in cache: the tiles alone);
//   knn-paths  per set, knn L2 through the dot-product tiles, through the
//          panels and through the distances at 2 to 1000 queries, beside FAISS;
//   rows   one query x 1 000 000 x 768 from memory: each set's rows (dot,
//          L2, cosine), the loops of single exports (the active level's:
//          NORVANE_MAX_ISA=sse42 for SSE42's) and a plain read loop, in GB/s.
//   pipes  what the core gives an exact L2 step: register-only AVX2 loops of
//          10 multiply-adds, 10 subtractions, and 10 subtraction + multiply-
//          add pairs (the distance tiles' step per pair and vector), each
//          over 10 independent chains, so that only issue rates bind.
// Run pinned: taskset -c CORE norvane_bench_search
// [cross|cross-cache|knn|knn-cross|knn-paths|rows|pipes]...
// [--rounds N] [--only TEXT] [--queries N] (TEXT: keep only the contenders
// whose name holds it, beside the baseline; N: knn-cross and knn-paths at
// that query count only). OpenBLAS picks its kernel from the processor unless
// OPENBLAS_CORETYPE says otherwise: leave it unset.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "norvane_simd.h"
#include "rounds_common.h"
#include "search/norvane_search_table.h"
#include "search_float_peers.h"
#include "support/kernel_sets.h"
#include "support/search_sets.h"

namespace {

using norvane_bench::FaissFlat;
using norvane_test::AllKernelSets;
using norvane_test::KernelSet;
using norvane_test::SearchTableFor;

struct Contender {
  Contender(std::string name_, std::function<void()> run_, double units_ = 0)
      : name(std::move(name_)), run(std::move(run_)), units(units_) {}
  std::string name;
  std::function<void()> run;
  double units = 0;  // bytes for a rate in GB/s, else 0 (time only)
  std::vector<double> seconds;
};

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string only_matching;  // --only: empty keeps every contender
size_t only_queries = 0;    // --queries: 0 runs every query count of knn-cross

// Every contender once per round, in the same order, after one warm-up run.
void RunInterleaved(const char* title, std::vector<Contender>& contenders, int rounds,
                    const char* baseline) {
  if (!only_matching.empty()) {
    contenders.erase(std::remove_if(contenders.begin(), contenders.end(),
                                    [baseline](const Contender& c) {
                                      return c.name != baseline &&
                                             c.name.find(only_matching) == std::string::npos;
                                    }),
                     contenders.end());
  }
  for (Contender& c : contenders) c.run();
  for (int round = 0; round < rounds; ++round)
    for (Contender& c : contenders) c.seconds.push_back(Seconds(c.run));
  double base_min = 0;
  for (const Contender& c : contenders)
    if (c.name == baseline) base_min = *std::min_element(c.seconds.begin(), c.seconds.end());
  printf("\n%s (%d rounds; ratio = min time / min time of %s)\n", title, rounds, baseline);
  for (const Contender& c : contenders) {
    const double lo = *std::min_element(c.seconds.begin(), c.seconds.end());
    const double hi = *std::max_element(c.seconds.begin(), c.seconds.end());
    printf("  %-34s %9.2f - %9.2f ms", c.name.c_str(), lo * 1e3, hi * 1e3);
    if (c.units > 0) printf("  %6.1f - %6.1f GB/s", c.units / hi * 1e-9, c.units / lo * 1e-9);
    if (base_min > 0) printf("  %5.2fx", lo / base_min);
    printf("\n");
  }
  fflush(stdout);
}

constexpr size_t kBaseRows = 60000, kBaseLength = 784;

void BenchCross(const std::vector<float>& base, int rounds) {
  const size_t queries = 256;
  const std::vector<float> q = norvane_bench::RandomFloats(queries * kBaseLength, 2);
  std::vector<float> out(queries * kBaseRows);
  std::vector<Contender> cs;
  if (norvane_bench::SgemmDotCross(q.data(), 1, base.data(), 1, kBaseLength, out.data())) {
    cs.push_back({"sgemm (OpenBLAS, 1 thread)", [&] {
                    norvane_bench::SgemmDotCross(q.data(), queries, base.data(), kBaseRows,
                                                 kBaseLength, out.data());
                  }});
  }
  for (const KernelSet* set : norvane_bench::RunnableKernelSets()) {
    const norvane::SearchTable& t = SearchTableFor(*set);
    cs.push_back({std::string("cross dot ") + set->name, [&, &t = t] {
                    t.norvane_dot_product_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                    kBaseLength, kBaseRows, kBaseLength, out.data(),
                                                    kBaseRows);
                  }});
    cs.push_back({std::string("cross L2 ") + set->name, [&, &t = t] {
                    t.norvane_euclidean_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                  kBaseLength, kBaseRows, kBaseLength, out.data(),
                                                  kBaseRows);
                  }});
  }
  cs.push_back(
      {std::string("single dot_product_f32 loop (") + norvane_simd_get_active_isa() + ")", [&] {
         for (size_t i = 0; i < queries; ++i)
           for (size_t r = 0; r < kBaseRows; ++r)
             out[i * kBaseRows + r] = dot_product_f32(q.data(), i * kBaseLength, base.data(),
                                                      r * kBaseLength, kBaseLength);
       }});
  RunInterleaved("cross: 256 x 60000 x 784", cs, rounds, "sgemm (OpenBLAS, 1 thread)");
}

// The tiles with the rows in L3 and one query block in L2, so that the
// kernels' own cost shows with less of memory's noise: 72 queries x 2000
// rows x 784, ten calls per round.
void BenchCrossInCache(int rounds) {
  const size_t queries = 72, rows = 2000, calls = 10;
  const std::vector<float> q = norvane_bench::RandomFloats(queries * kBaseLength, 6);
  const std::vector<float> base = norvane_bench::RandomFloats(rows * kBaseLength, 7);
  std::vector<float> out(queries * rows);
  std::vector<Contender> cs;
  if (norvane_bench::SgemmDotCross(q.data(), 1, base.data(), 1, kBaseLength, out.data())) {
    cs.push_back({"sgemm (OpenBLAS, 1 thread)", [&] {
                    for (size_t c = 0; c < calls; ++c)
                      norvane_bench::SgemmDotCross(q.data(), queries, base.data(), rows,
                                                   kBaseLength, out.data());
                  }});
  }
  for (const KernelSet* set : norvane_bench::RunnableKernelSets()) {
    const norvane::SearchTable& t = SearchTableFor(*set);
    cs.push_back({std::string("cross dot ") + set->name, [&, &t = t] {
                    for (size_t c = 0; c < calls; ++c)
                      t.norvane_dot_product_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                      kBaseLength, rows, kBaseLength, out.data(),
                                                      rows);
                  }});
    cs.push_back({std::string("cross L2 ") + set->name, [&, &t = t] {
                    for (size_t c = 0; c < calls; ++c)
                      t.norvane_euclidean_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                    kBaseLength, rows, kBaseLength, out.data(),
                                                    rows);
                  }});
  }
  RunInterleaved("cross in cache: 10 x (72 x 2000 x 784)", cs, rounds,
                 "sgemm (OpenBLAS, 1 thread)");
}

// knn L2 beside FAISS: each set's export at 1 to 1000 queries or, with
// `paths`, each way it can go (through the dot-product tiles or panels, and
// through the distances) at the query counts where the choice is made.
void BenchKnn(const std::vector<float>& base, int rounds, bool paths) {
  const size_t k = 10;
  const std::unique_ptr<FaissFlat> faiss =
      FaissFlat::Make(true, base.data(), kBaseRows, kBaseLength);
  const std::vector<size_t> counts = paths ? std::vector<size_t>{2, 4, 8, 16, 32, 256, 1000}
                                           : std::vector<size_t>{1, 16, 256, 1000};
  for (size_t queries : counts) {
    if (paths && only_queries != 0 && queries != only_queries) continue;
    const std::vector<float> q = norvane_bench::RandomFloats(queries * kBaseLength, 3);
    std::vector<float> scores(queries * k);
    std::vector<int64_t> ids(queries * k);
    std::vector<Contender> cs;
    if (faiss) {
      cs.push_back({"FAISS IndexFlatL2 (1 thread)",
                    [&] { faiss->Search(q.data(), queries, k, scores.data(), ids.data()); }});
    }
    for (const KernelSet* set : norvane_bench::RunnableKernelSets()) {
      const auto add = [&](const std::string& name, auto run) {
        cs.push_back({name + set->name, [&, run] {
                        run(q.data(), kBaseLength, queries, base.data(), kBaseLength, kBaseRows,
                            kBaseLength, k, ids.data(), scores.data());
                      }});
      };
      if (paths) {
        const norvane_test::KnnL2Paths l2 = norvane_test::KnnL2PathsFor(*set);
        add("knn L2 through dots ", l2.through_dots);
        add("knn L2 through panels ", l2.through_panels);
        add("knn L2 through distances ", l2.through_distances);
      } else {
        const auto knn = SearchTableFor(*set).norvane_knn_f32;
        add("knn L2 ",
            [knn](const float* qs, size_t qstride, size_t qcount, const float* rs, size_t rstride,
                  size_t rcount, size_t length, size_t kk, int64_t* out_ids, float* out_scores) {
              knn(NORVANE_METRIC_L2, qs, qstride, qcount, rs, rstride, rcount, length, kk, out_ids,
                  out_scores);
            });
      }
    }
    const std::string title = std::string(paths ? "knn L2 paths" : "knn") +
                              " k=10: " + std::to_string(queries) + " queries x 60000 x 784";
    RunInterleaved(title.c_str(), cs, rounds, "FAISS IndexFlatL2 (1 thread)");
  }
}

void BenchKnnAgainstCross(const std::vector<float>& base, int rounds) {
  const size_t k = 10;
  for (size_t queries : {256, 1000}) {
    if (only_queries != 0 && queries != only_queries) continue;
    const std::vector<float> q = norvane_bench::RandomFloats(queries * kBaseLength, 3);
    std::vector<float> scores(queries * k), matrix(queries * kBaseRows);
    std::vector<int64_t> ids(queries * k);
    for (const KernelSet* set : norvane_bench::RunnableKernelSets()) {
      const norvane::SearchTable& t = SearchTableFor(*set);
      const std::string tiles = std::string("cross L2, out in cache ") + set->name;
      std::vector<Contender> cs;
      cs.push_back({tiles, [&, &t = t] {
                      t.norvane_euclidean_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                    kBaseLength, kBaseRows, kBaseLength,
                                                    matrix.data(), 0);
                    }});
      cs.push_back({std::string("cross L2, full matrix ") + set->name, [&, &t = t] {
                      t.norvane_euclidean_f32_cross(q.data(), kBaseLength, queries, base.data(),
                                                    kBaseLength, kBaseRows, kBaseLength,
                                                    matrix.data(), kBaseRows);
                    }});
      cs.push_back({std::string("knn L2 ") + set->name, [&, &t = t] {
                      t.norvane_knn_f32(0, q.data(), kBaseLength, queries, base.data(), kBaseLength,
                                        kBaseRows, kBaseLength, k, ids.data(), scores.data());
                    }});
      // A set whose contenders --only all dropped: its baseline alone says nothing.
      const bool kept =
          only_matching.empty() || std::any_of(cs.begin() + 1, cs.end(), [](const Contender& c) {
            return c.name.find(only_matching) != std::string::npos;
          });
      if (!kept) continue;
      const std::string title = "knn k=10 against the L2 cross: " + std::to_string(queries) +
                                " queries x 60000 x 784, " + set->name;
      RunInterleaved(title.c_str(), cs, rounds, tiles.c_str());
    }
  }
}

void BenchRows(int rounds) {
  const size_t count = 1000000, length = 768;
  const std::vector<float> rows = norvane_bench::RandomFloats(count * length, 4);
  const std::vector<float> q = norvane_bench::RandomFloats(length, 5);
  std::vector<float> out(count);
  const double bytes = static_cast<double>(count * length * sizeof(float));
  volatile float sink = 0;
  std::vector<Contender> cs;
  cs.push_back({"plain read loop",
                [&] { sink = norvane_bench::PlainReadSum(rows.data(), count * length); }, bytes});
  using RowsCall = decltype(&::norvane_dot_product_f32_rows);
  struct Scan {
    const char* name;
    RowsCall norvane::SearchTable::*rows_call;
    const char* single_name;
    float (*single)(const float*, size_t, const float*, size_t, size_t);
  };
  const Scan scans[] = {
      {"dot", &norvane::SearchTable::norvane_dot_product_f32_rows, "dot_product_f32",
       dot_product_f32},
      {"L2", &norvane::SearchTable::norvane_euclidean_f32_rows, "euclidean_f32", euclidean_f32},
      {"cosine", &norvane::SearchTable::norvane_cosine_f32_rows, "cosine_f32", cosine_f32},
  };
  for (const KernelSet* set : norvane_bench::RunnableKernelSets()) {
    const norvane::SearchTable& t = SearchTableFor(*set);
    for (const Scan& scan : scans) {
      const RowsCall call = t.*scan.rows_call;
      cs.push_back({std::string("rows ") + scan.name + " " + set->name,
                    [&, call] { call(q.data(), rows.data(), length, length, count, out.data()); },
                    bytes});
    }
  }
  for (const Scan& scan : scans) {
    const auto single = scan.single;
    cs.push_back({std::string("single ") + scan.single_name + " loop (" +
                      norvane_simd_get_active_isa() + ")",
                  [&, single] {
                    for (size_t r = 0; r < count; ++r)
                      out[r] = single(q.data(), 0, rows.data(), r * length, length);
                  },
                  bytes});
  }
  RunInterleaved("rows: 1 x 1000000 x 768 from memory", cs, rounds, "plain read loop");
  (void)sink;
}

// ---- pipes: issue rates of the exact L2 step, in registers ------------------
// Ten independent chains per loop (more than an add's or a multiply-add's
// latency times two pipes), nothing read or written but registers: the time
// per iteration is what the core can issue. x86-64 assembly, AVX2 + FMA.
constexpr long kPipeIterations = 100000000;

#define NORVANE_PIPE_LOOP(body)                                                                    \
  do {                                                                                             \
    long n = kPipeIterations;                                                                      \
    __asm__ volatile(                                                                              \
        "vxorps %%ymm14, %%ymm14, %%ymm14\n\tvxorps %%ymm15, %%ymm15, %%ymm15\n\t"                 \
        "1:\n\t" body "dec %0\n\tjnz 1b"                                                           \
        : "+r"(n)                                                                                  \
        :                                                                                          \
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");                                      \
  } while (0)

#define NORVANE_FMA(acc) "vfmadd231ps %%ymm14, %%ymm15, %%ymm" #acc "\n\t"
#define NORVANE_SUB(to) "vsubps %%ymm14, %%ymm15, %%ymm" #to "\n\t"
// d = x - y into a scratch register, then acc += d * d: euclidean_f32's step.
#define NORVANE_SUB_FMA(acc, d) \
  NORVANE_SUB(d) "vfmadd231ps %%ymm" #d ", %%ymm" #d ", %%ymm" #acc "\n\t"

void MultiplyAddsOnly() {
  NORVANE_PIPE_LOOP(NORVANE_FMA(0) NORVANE_FMA(1) NORVANE_FMA(2) NORVANE_FMA(3) NORVANE_FMA(4)
                        NORVANE_FMA(5) NORVANE_FMA(6) NORVANE_FMA(7) NORVANE_FMA(8) NORVANE_FMA(9));
}
void SubtractionsOnly() {
  NORVANE_PIPE_LOOP(NORVANE_SUB(0) NORVANE_SUB(1) NORVANE_SUB(2) NORVANE_SUB(3) NORVANE_SUB(4)
                        NORVANE_SUB(5) NORVANE_SUB(6) NORVANE_SUB(7) NORVANE_SUB(8) NORVANE_SUB(9));
}
void DistanceSteps() {
  NORVANE_PIPE_LOOP(NORVANE_SUB_FMA(0, 10) NORVANE_SUB_FMA(1, 11) NORVANE_SUB_FMA(2, 12)
                        NORVANE_SUB_FMA(3, 13) NORVANE_SUB_FMA(4, 10) NORVANE_SUB_FMA(5, 11)
                            NORVANE_SUB_FMA(6, 12) NORVANE_SUB_FMA(7, 13) NORVANE_SUB_FMA(8, 10)
                                NORVANE_SUB_FMA(9, 11));
}

void BenchPipes(int rounds) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    printf("skipping pipes: this processor lacks avx2 or fma\n");
    return;
  }
  std::vector<Contender> cs;
  cs.emplace_back("10 multiply-adds", MultiplyAddsOnly);
  cs.emplace_back("10 subtractions", SubtractionsOnly);
  cs.emplace_back("10 subtract + multiply-add pairs", DistanceSteps);
  RunInterleaved("pipes: 1e8 iterations in registers, AVX2", cs, rounds, "10 multiply-adds");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> sections;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
      only_queries = static_cast<size_t>(atol(argv[++i]));
    } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only_matching = argv[++i];
    } else {
      sections.push_back(argv[i]);
    }
  }
  if (sections.empty()) sections = {"cross", "knn", "rows"};
  printf("# norvane search benchmark; libnorvane level %s; OPENBLAS_CORETYPE %s\n",
         norvane_simd_get_active_isa(),
         getenv("OPENBLAS_CORETYPE") ? getenv("OPENBLAS_CORETYPE") : "unset");
  std::vector<float> base;
  for (const std::string& s : sections) {
    if ((s == "cross" || s == "knn" || s == "knn-cross" || s == "knn-paths") && base.empty())
      base = norvane_bench::RandomFloats(kBaseRows * kBaseLength, 1);
    if (s == "cross") {
      BenchCross(base, rounds);
    } else if (s == "cross-cache") {
      BenchCrossInCache(rounds);
    } else if (s == "knn") {
      BenchKnn(base, rounds, false);
    } else if (s == "knn-cross") {
      BenchKnnAgainstCross(base, rounds);
    } else if (s == "knn-paths") {
      BenchKnn(base, rounds, true);
    } else if (s == "rows") {
      BenchRows(rounds);
    } else if (s == "pipes") {
      BenchPipes(rounds);
    } else {
      fprintf(stderr,
              "unknown section %s (cross, cross-cache, knn, knn-cross, knn-paths, rows, pipes)\n",
              s.c_str());
      return 2;
    }
  }
  return 0;
}

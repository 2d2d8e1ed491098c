// SPDX-License-Identifier: Apache-2.0
// PQ and NVQ rows: the search library's row calls on every kernel set the
// processor runs, against the loop of that set's single kernel and (PQ)
// FAISS's batch search_ip, in one process, contenders interleaved round by
// round so that a noisy neighbour hits all of them alike. Prints ns per
// code as min-max (median) over the rounds. Pin it to one core (taskset).
//
//   norvane_bench_codes_rows [ROUNDS [PQ_CODES]]
//
// PQ: 100 000 random codes of M bytes streamed against one table of M x 256
// entries (FAISS builds its table inside its call, about 0.3% of the scan at
// M = 192; the rows get theirs ready). Many tables: 32 tables against the
// same codes, one cross call against a rows call per table. NVQ: 2 000 codes of 768 elements,
// each with its own parameters, against one shuffled query.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "pq_peers.h"
#include "rounds_common.h"
#include "search_sets.h"

namespace {

using norvane_bench::RandomFloats;

constexpr int kClusters = 256;
size_t kCodes = 100000;  // the second argument changes it
constexpr size_t kSubspaceCounts[] = {8, 16, 32, 64, 96, 192};
constexpr size_t kNvqLength = 768;
constexpr size_t kNvqCodes = 2000;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Keeps results alive without a branch in the timed loop.
volatile float g_sink;

struct Contender {
  Contender(std::string n, std::function<void()> r) : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  std::function<void()> run;  // one pass over all codes
  std::vector<double> ns_per_code;
};

double NsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Every contender once per round, in the same order, after one warm-up pass.
void RunRounds(std::vector<Contender>& contenders, size_t codes_per_pass, int rounds) {
  for (Contender& c : contenders) c.run();
  for (int r = 0; r < rounds; ++r) {
    for (Contender& c : contenders) {
      const auto start = std::chrono::steady_clock::now();
      c.run();
      c.ns_per_code.push_back(NsSince(start) / static_cast<double>(codes_per_pass));
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const std::string& title, const std::vector<Contender>& contenders,
           const Contender* reference) {
  printf("%s\n", title.c_str());
  const double ref = reference ? Median(reference->ns_per_code) : 0.0;
  for (const Contender& c : contenders) {
    const auto [lo, hi] = std::minmax_element(c.ns_per_code.begin(), c.ns_per_code.end());
    const double med = Median(c.ns_per_code);
    printf("  %-28s %8.2f - %8.2f ns/code (median %8.2f)", c.name.c_str(), *lo, *hi, med);
    if (reference) printf("  %5.2fx %s", med / ref, reference->name.c_str());
    printf("\n");
  }
}

void BenchAssemble(const std::vector<const norvane_test::KernelSet*>& sets, int rounds) {
  for (size_t M : kSubspaceCounts) {
    const std::vector<uint8_t> codes = RandomBytes(kCodes * M, 1);
    const std::vector<float> table = RandomFloats(M * kClusters, 2);
    const std::vector<float> centroids = RandomFloats(M * kClusters * 4, 3);
    const std::vector<float> query = RandomFloats(M * 4, 4);
    std::vector<float> out(kCodes);
    std::vector<Contender> contenders;
    const std::unique_ptr<norvane_bench::FaissPq> faiss =
        norvane_bench::FaissPq::Make(M, 4, centroids.data());
    if (faiss) {
      contenders.emplace_back("faiss search_ip", [&] {
        g_sink = faiss->SearchIpBest(query.data(), codes.data(), kCodes);
      });
    }
    for (const norvane_test::KernelSet* set : sets) {
      const auto rows = norvane_test::SearchTableFor(*set).norvane_assemble_and_sum_f32_rows;
      const auto single = set->table->assemble_and_sum_f32;
      contenders.emplace_back(std::string(set->name) + " rows", [&, rows, M] {
        rows(table.data(), kClusters, codes.data(), M, static_cast<int>(M), kCodes, out.data());
        g_sink = out[kCodes - 1];
      });
      contenders.emplace_back(std::string(set->name) + " single loop", [&, single, M] {
        for (size_t i = 0; i < kCodes; ++i) {
          out[i] = single(table.data(), kClusters, codes.data() + i * M, 0, M);
        }
        g_sink = out[kCodes - 1];
      });
    }
    RunRounds(contenders, kCodes, rounds);
    Print("assemble_and_sum_f32_rows, " + std::to_string(kCodes) +
              " codes, 256 clusters, M = " + std::to_string(M),
          contenders, faiss ? &contenders[0] : nullptr);
  }
}

// Many tables against the same codes: the cross call against one rows call
// per table (which streams every code once per table).
void BenchCross(const std::vector<const norvane_test::KernelSet*>& sets, int rounds) {
  constexpr size_t kTables = 32;
  for (size_t M : {size_t{16}, size_t{64}}) {
    const std::vector<uint8_t> codes = RandomBytes(kCodes * M, 8);
    const size_t entries = M * kClusters;
    const std::vector<float> tables = RandomFloats(kTables * entries, 9);
    std::vector<float> out(kTables * kCodes);
    std::vector<Contender> contenders;
    for (const norvane_test::KernelSet* set : sets) {
      const norvane::SearchTable& t = norvane_test::SearchTableFor(*set);
      const auto rows = t.norvane_assemble_and_sum_f32_rows;
      const auto cross = t.norvane_assemble_and_sum_f32_cross;
      contenders.emplace_back(std::string(set->name) + " rows per table", [&, rows, M] {
        for (size_t q = 0; q < kTables; ++q) {
          rows(tables.data() + q * entries, kClusters, codes.data(), M, static_cast<int>(M), kCodes,
               out.data() + q * kCodes);
        }
        g_sink = out.back();
      });
      contenders.emplace_back(std::string(set->name) + " cross", [&, cross, M] {
        cross(tables.data(), entries, kTables, kClusters, codes.data(), M, static_cast<int>(M),
              kCodes, out.data(), kCodes);
        g_sink = out.back();
      });
    }
    RunRounds(contenders, kTables * kCodes, rounds);
    Print("assemble_and_sum_f32_cross, 32 tables x " + std::to_string(kCodes) +
              " codes, 256 clusters, M = " + std::to_string(M) + " (ns per table and code)",
          contenders, &contenders[0]);
  }
}

void BenchNvq(const std::vector<const norvane_test::KernelSet*>& sets, int rounds) {
  const std::vector<uint8_t> codes = RandomBytes(kNvqCodes * kNvqLength, 5);
  const std::vector<float> query = RandomFloats(kNvqLength, 6);
  std::vector<float> params(4 * kNvqCodes);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> growth(1.0f, 8.0f), mid(-0.2f, 0.2f);
  for (size_t i = 0; i < kNvqCodes; ++i) {
    params[4 * i] = growth(rng);
    params[4 * i + 1] = mid(rng);
    params[4 * i + 2] = -1.0f;
    params[4 * i + 3] = 1.0f;
  }
  std::vector<float> out(kNvqCodes);
  for (bool distance : {true, false}) {
    for (const norvane_test::KernelSet* set : sets) {
      const norvane::SearchTable& t = norvane_test::SearchTableFor(*set);
      const auto rows = distance ? t.norvane_nvq_square_l2_distance_8bit_rows
                                 : t.norvane_nvq_dot_product_8bit_rows;
      const auto single =
          distance ? set->table->nvq_square_l2_distance_8bit : set->table->nvq_dot_product_8bit;
      std::vector<Contender> contenders;
      contenders.emplace_back(std::string(set->name) + " single loop", [&, single] {
        for (size_t i = 0; i < kNvqCodes; ++i) {
          const float* p = params.data() + 4 * i;
          out[i] = single(query.data(), codes.data() + i * kNvqLength, kNvqLength, p[0], p[1], p[2],
                          p[3]);
        }
        g_sink = out[kNvqCodes - 1];
      });
      contenders.emplace_back(std::string(set->name) + " rows", [&, rows] {
        rows(query.data(), codes.data(), kNvqLength, kNvqLength, params.data(), kNvqCodes,
             out.data());
        g_sink = out[kNvqCodes - 1];
      });
      RunRounds(contenders, kNvqCodes, rounds);
      Print(
          std::string(distance ? "nvq_square_l2_distance_8bit_rows" : "nvq_dot_product_8bit_rows") +
              ", 2000 codes, d = 768, " + set->name,
          contenders, &contenders[0]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 15;
  if (argc > 2) kCodes = static_cast<size_t>(atol(argv[2]));
  const std::vector<const norvane_test::KernelSet*> sets = norvane_bench::RunnableKernelSets();
  BenchAssemble(sets, rounds);
  BenchCross(sets, rounds);
  BenchNvq(sets, rounds);
  return 0;
}

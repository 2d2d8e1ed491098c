// SPDX-License-Identifier: Apache-2.0
// norvane_bench: the kernels of every family on every kernel set this
// processor can run, the exports and their peers, one family after another
// in kernel-list order.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "bench_common.h"
#include "float_peers.h"

namespace {

// OpenBLAS chooses its kernels at load, or as OPENBLAS_CORETYPE says.
void AddPeerContext() {
  const char* coretype = getenv("OPENBLAS_CORETYPE");
  benchmark::AddCustomContext("OPENBLAS_CORETYPE", coretype ? coretype : "(unset)");
  if (*norvane_bench::openblas_config() != '\0') {
    benchmark::AddCustomContext("openblas", std::string(norvane_bench::openblas_config()) +
                                                " core " + norvane_bench::openblas_core());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvane_bench::FillVectors();
  norvane_bench::set_up_peers();
  AddPeerContext();
  norvane_bench::RegisterFloatSimilarityBenchmarks();
  if (!norvane_bench::RegisterElementwiseBenchmarks()) return 1;
  norvane_bench::RegisterPqTablesBenchmarks();
  norvane_bench::RegisterPqSumsBenchmarks();
  norvane_bench::RegisterNvqEncodeBenchmarks();
  norvane_bench::RegisterNvqScoringBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

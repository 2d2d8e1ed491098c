// PLACEHOLDER: the pq benchmark rows land here.
#include "norvane_bench_families.h"

namespace norvane_bench {

void RegisterPqBenchmarks() {}

}  // namespace norvane_bench

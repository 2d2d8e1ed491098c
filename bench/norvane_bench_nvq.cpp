// PLACEHOLDER: the nvq benchmark rows land here.
#include "norvane_bench_families.h"

namespace norvane_bench {

void RegisterNvqBenchmarks() {}

}  // namespace norvane_bench

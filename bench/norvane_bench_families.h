// Benchmarks of the kernel families whose inputs are tables or codes rather
// than plain float vectors; each family registers its own rows.
#ifndef NORVANE_BENCH_FAMILIES_H_
#define NORVANE_BENCH_FAMILIES_H_

namespace norvane_bench {

void RegisterPqBenchmarks();
void RegisterNvqBenchmarks();

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_FAMILIES_H_

// Benchmarks of the foundation's hot helpers; filled in as they land.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();

// Building the permutation test's stopping table, which a segmentation run waits for
// before its first split. The default parameter set (10000 permutations, alpha 0.01,
// eta 0.05: 101 rows) and two smaller sets. One iteration each: the table is built
// once per process, so its one-off cost is what a run pays. BM_Row compares one row's
// searches with the math library's exact distribution alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "algo/cnv/cbs.h"

namespace galvorin {
namespace cnv {
namespace {

void BM_Boundary(benchmark::State& state, int32_t nperm, double alpha, double eta) {
  int32_t rows = 0;
  for (auto _ : state) {
    StoppingBoundary table(nperm, alpha, eta);
    rows = table.rows();
    benchmark::DoNotOptimize(table.table().data());
  }
  state.counters["rows"] = rows;
}
BENCHMARK_CAPTURE(BM_Boundary, default_10000_0.01_0.05, 10000, 0.01, 0.05)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Boundary, 2000_0.01_0.1, 2000, 0.01, 0.1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boundary, 1000_0.05_0.05, 1000, 0.05, 0.05)->Unit(benchmark::kMillisecond)->Iterations(1);

// One row of the default table (101 entries) for one trial error: the searches on the
// quick sum with exact near ties, as the table does them, beside the same searches on
// the math library's exact distribution alone (every probe a prime factorisation).
void BM_Row(benchmark::State& state) {
  const bool quick = state.range(0) != 0;
  std::vector<int32_t> row(101);
  StoppingBoundary::RowCache cache;
  cache.lnFactorial = StoppingBoundary::lnFactorials(10000);
  for (auto _ : state) {
    std::fill(row.begin(), row.end(), 0);
    cache.exact.clear();
    benchmark::DoNotOptimize(StoppingBoundary::fillRow(10000, 101, row.data(), 0.05, quick ? &cache : nullptr));
  }
  state.SetLabel(quick ? "quick" : "exact");
}
BENCHMARK(BM_Row)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin

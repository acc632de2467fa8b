// Optical-duplicate clustering of one large duplicate group: points spread over a tile
// (sparse: few links) and packed into a small patch (dense: long chains), beside a
// plain sort of the same points as the floor every clustering pays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "algo/preproc/dup_metrics.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> points(size_t n, int32_t span) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> d(0, span);
  std::vector<std::pair<int32_t, int32_t>> p(n);
  for (auto& q : p) q = {d(rng), d(rng)};
  return p;
}

void BM_Clusters(benchmark::State& state) {
  const auto p = points(static_cast<size_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(galvorin::countPointClusters(p, 100));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Clusters)->Args({100000, 30000})->Args({100000, 3000})->Args({1000, 30000});

void BM_SortFloor(benchmark::State& state) {
  const auto p = points(static_cast<size_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    auto q = p;
    std::sort(q.begin(), q.end());
    benchmark::DoNotOptimize(q.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortFloor)->Args({100000, 30000})->Args({100000, 3000});

}  // namespace

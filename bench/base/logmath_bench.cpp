// Log-space addition (the inner step of the float and double likelihood sums) by
// table against the exact formula, and the rank-sum z score on both of its paths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/logmath.h"
#include "base/rank_sum.h"

namespace galvorin {
namespace {

// Three benchmarks fold the same seeded log10 values into one running sum, so their per-item rates
// can be compared directly. The two rank-sum benchmarks instead build a list of tie groups, each a
// pair of counts for the two samples, and pass it along with the totals of both samples.
std::vector<double> inputs(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-12, 0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

void BM_Log10AddPow10Table(benchmark::State& state) {
  auto v = inputs(4096);
  for (auto _ : state) {
    // Minus infinity is log10 of zero, the neutral start for a sum kept in log space.
    double acc = -INFINITY;
    for (double x : v) acc = log10AddPow10(acc, x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * v.size());
}
BENCHMARK(BM_Log10AddPow10Table);

void BM_Log10AddPow10Exact(benchmark::State& state) {
  auto v = inputs(4096);
  for (auto _ : state) {
    double acc = -INFINITY;
    // On the first step pow(10, -inf) is 0, so acc becomes x up to rounding.
    for (double x : v) acc = std::log10(std::pow(10.0, acc) + std::pow(10.0, x));
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * v.size());
}
BENCHMARK(BM_Log10AddPow10Exact);

void BM_Log10AddPow10Float(benchmark::State& state) {
  auto d = inputs(4096);
  // Narrowing to float happens before the timed loop, so the conversion is not measured.
  std::vector<float> v(d.begin(), d.end());
  for (auto _ : state) {
    float acc = -INFINITY;
    for (float x : v) acc = log10AddPow10f(acc, x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * v.size());
}
BENCHMARK(BM_Log10AddPow10Float);

// Worst exact case: 9 against 9 values, 48620 arrangements.
void BM_RankSumExact9x9(benchmark::State& state) {
  TieGroups g;
  // Eighteen groups of one value each, alternating between the samples: no ties, and 9 values a
  // side to match the totals passed below.
  for (int i = 0; i < 9; ++i) {
    g.push_back({1, 0});
    g.push_back({0, 1});
  }
  for (auto _ : state) benchmark::DoNotOptimize(rankSumZ(nullptr, 9, 9, g));
}
BENCHMARK(BM_RankSumExact9x9);

void BM_RankSumNormal(benchmark::State& state) {
  TieGroups g;
  // Firsts cycle 1, 2, 3 and seconds 2, 1, so every group holds a tie. Over 60 groups the totals
  // are s1 = 120 and s2 = 90.
  for (int i = 0; i < 60; ++i) g.push_back({1 + i % 3, 2 - i % 2});
  int s1 = 0, s2 = 0;
  for (auto& p : g) s1 += p.first, s2 += p.second;
  for (auto _ : state) benchmark::DoNotOptimize(rankSumZ(nullptr, s1, s2, g));
}
BENCHMARK(BM_RankSumNormal);

}  // namespace
}  // namespace galvorin

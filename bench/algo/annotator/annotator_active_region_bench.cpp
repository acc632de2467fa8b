// Active-region tracking in positions/s with the callers' settings (101-tap kernel,
// regions of 50 to 300), over a seeded 200,000-position track added in steps of 1,000
// with the nextRegion loop after each step, beside a plain array convolution of the
// same track with the same kernel: the arithmetic floor of the smoothing, without the
// ordered map and the cuts.
//
// Measured (RelWithDebInfo, one core, on a shared machine): dense track ~1.2 M
// positions/s, sparse track ~5.3 M positions/s, array convolution ~10 M positions/s:
// the tracker costs about 8 times the floor on the dense track and under 2 times on the
// sparse one (where it skips the quiet stretches the convolution still walks); the
// difference is the ordered-map update per kernel tap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "algo/annotator/active_region.h"

namespace galvorin {
namespace {

constexpr uint32_t kLength = 200000;
constexpr uint32_t kStep = 1000;

// dense: every position active; otherwise quiet stretches between bursts.
std::vector<double> track(bool dense) {
  std::mt19937 rng(dense ? 17 : 29);
  std::uniform_real_distribution<double> value(0, 1);
  std::vector<double> t(kLength, 0.0);
  if (dense) {
    for (double& v : t) v = 0.001 + value(rng);
    return t;
  }
  uint32_t p = 0;
  while (p < kLength) {
    p += std::uniform_int_distribution<uint32_t>(100, 2000)(rng);
    const uint32_t burst = std::uniform_int_distribution<uint32_t>(1, 800)(rng);
    for (uint32_t q = p; q < std::min(kLength, p + burst); ++q) t[q] = value(rng);
    p += burst;
  }
  return t;
}

void BM_Tracker(benchmark::State& state) {
  const std::vector<double> t = track(state.range(0) != 0);
  const std::vector<int> extension(kLength, 0);
  ActiveRegionTracker tracker(50, 17.0, 1e-5);
  size_t regions = 0;
  for (auto _ : state) {
    tracker.reset(0);
    uint32_t s = 0, e = 0;
    for (uint32_t from = 0; from < kLength; from += kStep) {
      tracker.add(from, from + kStep, t.data() + from, extension.data() + from);
      while (tracker.nextRegion(s, e, 50, 300)) ++regions;
    }
    tracker.truncate(kLength);
    while (tracker.nextRegion(s, e, 50, 300)) ++regions;
  }
  benchmark::DoNotOptimize(regions);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_Tracker)->ArgName("dense")->Arg(1)->Arg(0);

void BM_ArrayConvolution(benchmark::State& state) {
  const std::vector<double> t = track(state.range(0) != 0);
  const std::vector<double> k = ActiveRegionTracker(50, 17.0, 1e-5).kernel();
  const int half = static_cast<int>(k.size()) - 1;
  std::vector<double> out(kLength);
  for (auto _ : state) {
    for (int i = 0; i < static_cast<int>(kLength); ++i) {
      double sum = 0;
      const int lo = std::max(0, i - half), hi = std::min(static_cast<int>(kLength) - 1, i + half);
      for (int j = lo; j <= hi; ++j) sum += t[j] * k[std::abs(i - j)];
      out[i] = sum;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_ArrayConvolution)->ArgName("dense")->Arg(1)->Arg(0);

}  // namespace
}  // namespace galvorin

// Growing the learned filter's forests: one tree on seeded rows of 20 features with a
// planted rule and 3 % missing values (surrogates on and off), the row count as the
// argument. scripts/bench_virizod_train.sh times whole trainings beside scikit-learn
// and OpenCV.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/mlfilter/forest_trainer.h"

namespace galvorin {
namespace {

struct Rows {
  std::vector<float> x, y;
  std::vector<uint8_t> m;
  int n, f = 20;
  explicit Rows(int n_) : n(n_) {
    std::mt19937 rng(42);
    std::normal_distribution<float> g;
    std::uniform_real_distribution<float> u;
    for (int i = 0; i < n; ++i) {
      float s = 0;
      for (int j = 0; j < f; ++j) {
        const float v = g(rng);
        x.push_back(v);
        m.push_back(u(rng) < 0.03f);
        if (j < 5) s += v * (j + 1);
      }
      y.push_back(s + 2 * g(rng) > 0 ? 1.0f : 0.0f);
    }
  }
};

void growOne(benchmark::State& state, bool surrogates) {
  static const Rows rows(200000);
  TrainingRows view{rows.x.data(), rows.y.data(), rows.m.data(), static_cast<int>(state.range(0)), rows.f};
  ForestParams p;
  p.ntrees = 1;
  p.nactiveVars = 5;
  p.useSurrogates = surrogates;
  int32_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(growForest(view, p, seed++));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GrowTree(benchmark::State& state) { growOne(state, true); }
void BM_GrowTreeNoSurrogates(benchmark::State& state) { growOne(state, false); }
BENCHMARK(BM_GrowTree)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowTreeNoSurrogates)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin

// Growing the learned filter's forests: one tree on seeded rows of 20 features with a
// planted rule and 3 % missing values (surrogates on and off), the row count as the
// argument, with the rows sorted inside or beforehand; the join of 100 one-tree forest
// texts and the load of the result.
// scripts/bench/bench_virizod_train.sh times whole trainings beside scikit-learn
// and OpenCV.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/mlfilter/forest_merge.h"
#include "algo/mlfilter/forest_trainer.h"
#include "algo/mlfilter/random_forest.h"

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

// `shared`: the rows sorted by value once beforehand, as the training does for all
// the trees of a type; otherwise each one-tree forest sorts them itself.
void growOne(benchmark::State& state, bool surrogates, bool shared = false) {
  static const Rows rows(200000);
  TrainingRows view{rows.x.data(), rows.y.data(), rows.m.data(), static_cast<int>(state.range(0)), rows.f};
  RowOrder order;
  if (shared) {
    order = sortRowsByValue(view);
    view.order = &order;
  }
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
void BM_GrowTreeSharedOrder(benchmark::State& state) { growOne(state, true, true); }
BENCHMARK(BM_GrowTree)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowTreeSharedOrder)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowTreeNoSurrogates)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The pool path's former serial tail (the training now merges texts as trees finish and
// reads each tree on its own): 100 one-tree forests of 20,000 rows joined, then loaded.
std::vector<std::string>& oneTreeTexts() {
  static std::vector<std::string> texts = [] {
    const Rows rows(20000);
    TrainingRows view{rows.x.data(), rows.y.data(), rows.m.data(), rows.n, rows.f};
    ForestParams p;
    p.ntrees = 1;
    p.nactiveVars = 5;
    std::vector<std::string> out;
    for (int k = 0; k < 100; ++k) out.push_back(growForest(view, p, k + 1));
    return out;
  }();
  return texts;
}

void BM_MergeForests(benchmark::State& state) {
  const std::vector<std::string>& texts = oneTreeTexts();
  size_t bytes = 0;
  for (auto _ : state) bytes = mergeForests(texts).size();
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
void BM_LoadMergedForest(benchmark::State& state) {
  const std::string merged = mergeForests(oneTreeTexts());
  for (auto _ : state) benchmark::DoNotOptimize(RandomForest::fromYaml(merged, "bench", 20).numTrees());
}
BENCHMARK(BM_MergeForests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMergedForest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin

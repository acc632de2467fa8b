// The genotype models of the pileup somatic caller: one observed base through the
// cached table (ten additions) and through the model it was built from (powers and
// logarithms per base), over a realistic spread of bases and qualities.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "algo/somatic/stats/diploid_model.h"

namespace galvorin {
namespace {

struct Bases {
  std::vector<uint8_t> base, qual;
  Bases() {
    std::mt19937 rng(3);
    for (int i = 0; i < 4096; ++i) {
      base.push_back(rng() % 10 == 0 ? rng() % 4 : 1);  // mostly the reference C
      qual.push_back(static_cast<uint8_t>(2 + rng() % 40));
    }
  }
};

template <typename Model>
void addBases(benchmark::State& state, const Model& model) {
  static const Bases b;
  double L[kGenotypes] = {};
  size_t i = 0;
  for (auto _ : state) {
    model.addBase(1, b.base[i], b.qual[i], L);
    i = (i + 1) & 4095;
    benchmark::DoNotOptimize(L);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CachedAddBase(benchmark::State& state) {
  static const VarAlleleDiploidModelWithCache model(0.5, 0);
  addBases(state, model);
}
BENCHMARK(BM_CachedAddBase);

void BM_UncachedAddBase(benchmark::State& state) {
  static const VarAlleleDiploidModel model(0.5, 0);
  addBases(state, model);
}
BENCHMARK(BM_UncachedAddBase);

// Building the cached table: once per algorithm and fraction.
void BM_CachedModelSetUp(benchmark::State& state) {
  for (auto _ : state) {
    VarAlleleDiploidModelWithCache model(0.02, 0);
    benchmark::DoNotOptimize(&model);
  }
}
BENCHMARK(BM_CachedModelSetUp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin

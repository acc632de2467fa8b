// The somatic allele-fraction model: per-ALT log odds (each a few Dirichlet fits) on
// read-by-allele matrices of event sizes, in evidences per second; and the
// strand-artifact quadrature per event.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/somatic/stats/somatic_likelihood.h"

namespace galvorin {
namespace {

std::vector<double> matrix(size_t reads, size_t alleles, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-8.0, -0.5);
  std::vector<double> m(reads * alleles);
  for (size_t r = 0; r < reads; ++r)
    for (size_t a = 0; a < alleles; ++a) m[r * alleles + a] = (r % 5 == 0) == (a == 1) ? -0.2 : u(rng);
  return m;
}

void BM_PerAltLods(benchmark::State& state) {
  const size_t reads = static_cast<size_t>(state.range(0)), alleles = static_cast<size_t>(state.range(1));
  const std::vector<double> m = matrix(reads, alleles, 3);
  std::vector<double> lods;
  for (auto _ : state) {
    SomaticLikelihoodModel::perAltLods(reads, alleles, m, lods);
    benchmark::DoNotOptimize(lods.data());
  }
  // perAltLods computes one evidence with every allele and one without each ALT.
  state.counters["evidences/s"] = benchmark::Counter(static_cast<double>(state.iterations() * alleles),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PerAltLods)->Args({60, 2})->Args({200, 2})->Args({200, 3})->Args({1000, 2});

void BM_StrandArtifact(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(strandArtifact(n / 2, n / 10, n - n / 2, n / 12));
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrandArtifact)->Arg(20)->Arg(60)->Arg(200);

}  // namespace
}  // namespace galvorin

// The allele-fraction model's hot loops: the total log-likelihood over all sites (the
// body of every one-parameter fit, up to 1001 calls each), the per-site fractions at
// a bias other than the cached one (one Brent search per site, every segmentation
// pass), and one whole fit. Seeded sites: 20,000 over 100 segments, depth 20 to 60.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algo/cnv/allelic_fraction.h"

namespace galvorin {
namespace cnv {
namespace {

AllelicFraction makeModel(int sites, int segments) {
  std::mt19937 rng(81);
  std::uniform_int_distribution<int> depth(20, 60);
  std::uniform_real_distribution<double> fraction(0.05, 0.5);
  std::vector<HetSite> list;
  std::vector<SiteRange> ranges;
  const int per = sites / segments;
  for (int s = 0; s < segments; ++s) {
    const double f = fraction(rng);
    ranges.push_back({static_cast<uint32_t>(list.size()), static_cast<uint32_t>(list.size() + per)});
    for (int i = 0; i < per; ++i) {
      const int n = depth(rng);
      std::binomial_distribution<int> alt(n, i % 2 ? f : 1 - f);
      const int a = alt(rng);
      list.push_back(HetSite{"chr1", static_cast<uint32_t>(list.size() * 100), n - a, a});
    }
  }
  AllelicFraction af;
  af.setInputSites(list);
  af.groupSitesByContig();
  af.prepareSites();
  af.setSegments(ranges);
  af.initialSegmentFractions();
  return af;
}

void BM_TotalLogLikelihood(benchmark::State& state) {
  const AllelicFraction af = makeModel(20000, 100);
  double sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += af.totalLogLikelihood(1.02, 0.05, 0.01));
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_TotalLogLikelihood)->Unit(benchmark::kMillisecond);

void BM_SiteFractionsUncached(benchmark::State& state) {
  const AllelicFraction af = makeModel(20000, 100);
  for (auto _ : state) benchmark::DoNotOptimize(af.estimateSiteFractions(1.05));
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_SiteFractionsUncached)->Unit(benchmark::kMillisecond);

void BM_FitAlleleFractionModel(benchmark::State& state) {
  AllelicFraction af = makeModel(static_cast<int>(state.range(0)), 50);
  for (auto _ : state) benchmark::DoNotOptimize(af.fitAlleleFractionModel());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitAlleleFractionModel)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin

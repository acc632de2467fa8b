// The likelihood step of ContaminationAssessment (addSiteLikelihoods) in likelihood
// terms per second (one term = one base added to one contamination bin), on seeded
// pileups of 20 to 200 bases with ART-like qualities (mostly 30-41, some 2-20),
// beside the direct form that takes one logarithm per base and bin: the per-site
// quality cache gives the same values with one logarithm per distinct quality.
//
// Measured (RelWithDebInfo, one core, shared 15-core machine, 1001 bins): depth 20
// ~110 M terms/s, depth 50 ~157 M terms/s, depth 200 ~298 M terms/s cached, against
// ~61 M terms/s direct at depth 50 (the cache pays one logarithm per bin for each
// distinct quality and allele, so deeper sites gain more). The whole run on the 2 % mix
// of tests/integration/contamination.sh (240 kb, 48x, 831 sites, two read groups)
// takes 0.2-0.5 s at -t 1 and -t 8, as bcftools mpileup -T sites -a AD takes 0.3-0.4 s
// on the same BAM: a ratio of about 1, dominated by start-up on data this small.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "algo/somatic/contamination/contamination_pileup.h"
#include "base/qual_tables.h"

namespace galvorin {
namespace {

using namespace contamination;

constexpr int kBins = 1001;

std::vector<PileupBase> pileup(int depth, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<PileupBase> list(depth);
  for (PileupBase& b : list) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    b.code = u < 0.97 ? 2 : 0;  // mostly the minor allele G, some major A
    const bool low = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
    b.qual = static_cast<uint8_t>(low ? std::uniform_int_distribution<int>(2, 20)(rng)
                                      : std::uniform_int_distribution<int>(30, 41)(rng));
    b.flags = kPileupPassQual | kPileupSelected;
    b.category = 0;
  }
  return list;
}

PositionInfo site() {
  PositionInfo info;
  info.pop.major = 'A';
  info.pop.minor = 'G';
  info.pop.maf = 0.31;
  return info;
}

void BM_AddSiteLikelihoods(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::vector<PileupBase> list = pileup(depth, 74);
  const PositionInfo info = site();
  SiteTerms terms;
  ContaminationData d;
  double maf = info.pop.maf;
  for (auto _ : state) {
    // A new frequency per site, as at real sites: the quality cache starts empty.
    PositionInfo at = info;
    maf = maf < 0.49 ? maf + 1e-6 : 0.31;
    at.pop.maf = maf;
    addSiteLikelihoods(list, at, kBins, terms, d);
    benchmark::DoNotOptimize(d.logLik.data());
  }
  state.counters["terms/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * depth * kBins,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddSiteLikelihoods)->Arg(20)->Arg(50)->Arg(200);

// One logarithm per base and bin: the arithmetic the cache saves.
void BM_DirectLogPerTerm(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::vector<PileupBase> list = pileup(depth, 74);
  std::vector<double> L(kBins);
  const double V = 0.31;
  for (auto _ : state) {
    std::fill(L.begin(), L.end(), 0.0);
    for (const PileupBase& b : list) {
      const double e = phredErrorProb[b.qual];
      for (int j = 0; j < kBins; ++j) {
        const double c = 1 - static_cast<double>(j) / kBins;
        L[j] += b.code == 2 ? std::log(c * (V * (1 - e) + (1 - V) * e / 3) + (1 - c) * (1 - e))
                            : std::log(c * ((1 - V) * (1 - e) + V * e / 3) + (1 - c) * e / 3);
      }
    }
    benchmark::DoNotOptimize(L.data());
  }
  state.counters["terms/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * depth * kBins,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectLogPerTerm)->Arg(50);

}  // namespace
}  // namespace galvorin

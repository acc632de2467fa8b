// The SNP segmentation loop of TNcnv on 20,000 seeded het sites (two contigs of 10,000,
// 20 planted minor-fraction segments each, depth 20 to 60), at most 25 passes, each pass
// being circular binary segmentation of the site fractions as a run does it, with the
// model refit between passes.
// - BM_SegmentSites: the loop as a run makes it; it stops early once a pass repeats an
//   earlier pass's breakpoints ("passes" says how many were made).
// - BM_SegmentSites25: the same, but every pass moves the first breakpoint by a
//   different number of sites, so no pass repeats and all 25 passes and 24 refits are
//   made: the loop's worst case at this size.
// One iteration each, on a fresh model. The stopping table of the segmentation is built
// once per process; it is built before timing starts (cnv_boundary_bench.cpp measures it).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/segments.h"

namespace galvorin {
namespace cnv {
namespace {

constexpr int kSites = 20000;
constexpr int kPasses = 25;

std::vector<HetSite> makeSites() {
  std::mt19937 rng(81);
  std::uniform_int_distribution<int> depth(20, 60);
  std::uniform_real_distribution<double> fraction(0.05, 0.5);
  std::vector<HetSite> list;
  for (const char* contig : {"chr1", "chr2"}) {
    uint32_t position = 1000;
    for (int s = 0; s < 20; ++s) {
      const double f = fraction(rng);
      for (int i = 0; i < kSites / 40; ++i) {
        const int n = depth(rng);
        std::binomial_distribution<int> alt(n, i % 2 ? f : 1 - f);
        const int a = alt(rng);
        list.push_back(HetSite{contig, position, n - a, a});
        position += 100;
      }
    }
  }
  return list;
}

// One segmentation by circular binary segmentation of the signal over the site targets.
std::vector<SiteRange> cbs(const AllelicFraction& af, const std::vector<double>& signal) {
  auto segments = std::make_unique<Segments>(af.siteTargets(), signal.data());
  segments->prepare(true, true);
  segments->segmentContigs();
  std::vector<SiteRange> ranges;
  for (const auto& seg : segments->segments())
    ranges.push_back(SiteRange{static_cast<uint32_t>(seg->start), static_cast<uint32_t>(seg->end)});
  return ranges;
}

std::unique_ptr<AllelicFraction> makeModel(const std::vector<HetSite>& sites) {
  auto af = std::make_unique<AllelicFraction>();
  af->setInputSites(sites);
  af->groupSitesByContig();
  af->prepareSites();
  return af;
}

// Builds the segmentation's process-wide stopping table outside the timed region.
void warmUp(const std::vector<HetSite>& sites) {
  static bool done = false;
  if (done) return;
  std::unique_ptr<AllelicFraction> af = makeModel(sites);
  benchmark::DoNotOptimize(cbs(*af, af->siteFractionCache));
  done = true;
}

void BM_SegmentSites(benchmark::State& state, bool forceAllPasses) {
  const std::vector<HetSite> sites = makeSites();
  warmUp(sites);
  int passes = 0;
  size_t segmentCount = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<AllelicFraction> af = makeModel(sites);
    uint32_t shift = 0;
    state.ResumeTiming();
    passes = af->segmentSites(kPasses, [&](const std::vector<double>& signal) {
      std::vector<SiteRange> ranges = cbs(*af, signal);
      if (forceAllPasses && ranges.size() >= 2 && ranges[1].end - ranges[1].start > kPasses + 1) {
        ++shift;
        ranges[0].end += shift;
        ranges[1].start += shift;
      }
      return ranges;
    });
    segmentCount = af->segments().size();
  }
  state.counters["passes"] = passes;
  state.counters["segments"] = static_cast<double>(segmentCount);
  state.counters["sites"] = kSites;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSites) * passes);
}
BENCHMARK_CAPTURE(BM_SegmentSites, as_run, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_SegmentSites, all_25_passes, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cnv
}  // namespace galvorin

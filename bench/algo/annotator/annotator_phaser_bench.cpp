// Phasing in regions/s: one region of 50 biallelic sites, its records appended to the
// buffer as a caller does, phased for one sample, at 8 and 32 candidate haplotypes.
// The carrier sets come from a small pool, so that sites link, plus fresh random ones.
//
// Measured (RelWithDebInfo, one core, on a shared machine), regions/s at 8 / 32
// haplotypes: BuggyPhaser mode 2 ~21 k / ~34 k; GraphPhaser mode 0 ~21 k / ~16 k,
// mode 1 ~8.6 k / ~3.8 k (a uBLAS solve per window growth step). Copying the 50
// records into the buffer alone runs at ~180 k regions/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/annotator/phaser.h"

namespace galvorin {
namespace {

constexpr int kSites = 50;

struct RegionData {
  std::vector<VCFRecord> records;
  std::vector<std::vector<std::vector<int>>> haps;  // per site, per allele
};

const RegionData& region(int numHaps) {
  static std::deque<std::pair<int, RegionData>> made;
  for (const auto& m : made)
    if (m.first == numHaps) return m.second;
  static const char kBases[] = "ACGT";
  std::mt19937 rng(numHaps);
  std::vector<std::vector<int>> pool(4);
  for (auto& carriers : pool)
    for (int h = 1; h < numHaps; ++h)
      if (rng() % 2) carriers.push_back(h);
  RegionData d;
  for (int i = 0; i < kSites; ++i) {
    VCFRecord r;
    r.chrom = "chr1";
    r.pos = 1000 + 7 * i;
    r.ref = Allele(&kBases[i % 4], 1);
    r.alts.push_back(Allele(&kBases[(i + 1) % 4], 1));
    r.addFormat("S1", "GT", "%s", "0/1");
    d.records.push_back(r);
    std::vector<int> alt;
    if (rng() % 3) {
      alt = pool[rng() % pool.size()];
    } else {
      for (int h = 1; h < numHaps; ++h)
        if (rng() % 2) alt.push_back(h);
    }
    std::vector<int> ref;
    for (int h = 0; h < numHaps; ++h)
      if (std::find(alt.begin(), alt.end(), h) == alt.end()) ref.push_back(h);
    d.haps.push_back({ref, alt});
  }
  made.emplace_back(numHaps, std::move(d));
  return made.back().second;
}

// kind: 0 BuggyPhaser mode 2, 1 GraphPhaser mode 0, 2 GraphPhaser mode 1.
void BM_PhaseRegion(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int numHaps = static_cast<int>(state.range(1));
  const RegionData& d = region(numHaps);
  std::vector<VCFRecord> buffer;
  int64_t span = 0;
  for (auto _ : state) {
    buffer.clear();
    std::unique_ptr<Phaser> p;
    if (kind == 0)
      p = std::make_unique<BuggyPhaser>(numHaps, 0, &buffer, 2);
    else
      p = std::make_unique<GraphPhaser>(numHaps, 0, &buffer, kind == 1 ? 0 : 1);
    for (int i = 0; i < kSites; ++i) {
      buffer.push_back(d.records[i]);
      p->add(buffer.back().alts, d.haps[i]);
    }
    p->phase("S1");
    span += p->phaseSpan();
  }
  benchmark::DoNotOptimize(span);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kind == 0 ? "BuggyPhaser mode 2" : kind == 1 ? "GraphPhaser mode 0" : "GraphPhaser mode 1");
}
BENCHMARK(BM_PhaseRegion)->ArgNames({"kind", "haps"})->ArgsProduct({{0, 1, 2}, {8, 32}});

// The record copies alone: what every variant above pays before phasing.
void BM_BufferOnly(benchmark::State& state) {
  const RegionData& d = region(static_cast<int>(state.range(0)));
  std::vector<VCFRecord> buffer;
  for (auto _ : state) {
    buffer.clear();
    for (int i = 0; i < kSites; ++i) buffer.push_back(d.records[i]);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferOnly)->Arg(8);

}  // namespace
}  // namespace galvorin

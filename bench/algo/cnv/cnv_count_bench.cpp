// The CNV counting loop on its own: an exome-like contig (one 150-base target every
// 300 bases) with seeded 100-base reads, 12 per target plus sparse off-target ones,
// walked in 1000-base steps as the engine walks them. Items are reads handed to the
// counter. Read records are large, so the biggest set stays at 100k targets; the
// whole run on 200k targets beside samtools bedcov and bedtools multicov is
// scripts/bench/bench_cnv_counts.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/cnv/cnv_internal.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace cnv {
namespace {

struct Data {
  ContigTargets targets;
  std::deque<Read> reads;  // Read is not copyable
  // Per 1000-base step: the reads overlapping it, in position order.
  std::vector<std::vector<Read*>> steps;
};

const Data& data(int targetCount) {
  static std::vector<std::pair<int, Data*>> made;
  for (auto& [n, d] : made)
    if (n == targetCount) return *d;
  auto* d = new Data;
  std::mt19937 rng(7);
  for (int i = 0; i < targetCount; ++i) {
    const uint32_t s = 1000 + static_cast<uint32_t>(i) * 300;
    d->targets.targets.push_back(CnvTarget{"chr1", s, s + 150, "T" + std::to_string(i)});
    d->targets.rows.push_back(i);
  }
  const uint32_t length = 1000 + static_cast<uint32_t>(targetCount) * 300 + 1000;
  std::vector<uint32_t> starts;
  for (const CnvTarget& t : d->targets.targets) {
    for (int k = 0; k < 12; ++k) starts.push_back(t.start - 50 + rng() % 200);
    if (rng() % 4 == 0) starts.push_back(t.end + 10 + rng() % 40);  // off target
  }
  std::sort(starts.begin(), starts.end());
  for (uint32_t p : starts) {
    d->reads.emplace_back();
    Read& r = d->reads.back();
    r.pos = p;
    r.end = p + 100;
    r.length = 100;
  }
  d->steps.resize(length / 1000 + 1);
  for (Read& r : d->reads)
    for (uint32_t s = r.pos / 1000; s <= (r.end - 1) / 1000 && s < d->steps.size(); ++s) d->steps[s].push_back(&r);
  made.emplace_back(targetCount, d);
  return *d;
}

void BM_CnvCountReads(benchmark::State& state) {
  const Data& d = data(static_cast<int>(state.range(0)));
  const int32_t samples = 2;
  for (auto _ : state) {
    TargetCounter counter(samples, {0, 1});
    counter.resetCursor();
    for (size_t s = 0; s < d.steps.size(); ++s) {
      const Locus from = static_cast<Locus>(s * 1000);
      counter.placeCursor(d.targets, from);
      counter.countReads(d.targets, from, d.steps[s]);
    }
    ShardCounts counts = counter.takeCounts();
    benchmark::DoNotOptimize(counts.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.reads.size()));
}
BENCHMARK(BM_CnvCountReads)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin

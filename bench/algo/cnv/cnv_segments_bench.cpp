// Segmenting one sample's log2 ratios: smoothing, the trimmed SD and the recursive
// splits with their permutation tests, over 23 contigs with planted gains and losses
// every few hundred targets. Items are targets. 20k targets and 1000 permutations by
// default, so the CI smoke run stays short; GALVORIN_CNV_SEG_TARGETS and
// GALVORIN_CNV_SEG_NPERM set others (200000 and 10000 for a full-size sample). The
// stopping table is built once, before the timing (BM_StoppingBoundary times it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/cnv/cbs.h"
#include "algo/cnv/segments.h"

namespace galvorin {
namespace cnv {
namespace {

int32_t envInt(const char* name, int32_t fallback) {
  const char* env = std::getenv(name);
  const long n = env ? std::atol(env) : 0;
  return n > 0 ? static_cast<int32_t>(n) : fallback;
}

struct Sample {
  std::vector<std::string> contigs;
  std::vector<CnvTarget> records;
  std::vector<const CnvTarget*> targets;
  std::vector<double> signal;
  explicit Sample(int32_t n) {
    for (int c = 1; c <= 23; ++c) contigs.push_back("chr" + std::to_string(c));
    std::mt19937_64 rng(79);
    std::normal_distribution<double> noise(0, 0.25);
    std::uniform_int_distribution<int> gap(100, 900);
    records.reserve(n);
    double level = 0;
    int32_t next = gap(rng);
    for (int32_t k = 0; k < n; ++k) {
      const int c = static_cast<int>(static_cast<int64_t>(k) * 23 / n);
      records.push_back(
          {contigs[c].c_str(), static_cast<uint32_t>(1000 * k), static_cast<uint32_t>(1000 * k + 200), ""});
      if (k == next) {
        level = level == 0 ? (rng() % 2 ? 0.8 : -1.0) : 0;
        next += gap(rng);
      }
      signal.push_back(level + noise(rng));
    }
    for (const CnvTarget& t : records) targets.push_back(&t);
  }
};

void BM_SegmentSample(benchmark::State& state) {
  const int32_t n = envInt("GALVORIN_CNV_SEG_TARGETS", 20000);
  const int32_t nperm = envInt("GALVORIN_CNV_SEG_NPERM", 1000);
  const Sample sample(n);
  StoppingBoundary::get(nperm, 0.01, 0.05);
  size_t segments = 0;
  for (auto _ : state) {
    Segments g(sample.targets, sample.signal.data());
    g.setParameters(2, nperm, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
    g.prepare(true, false);
    g.segmentContigs();
    segments = g.segments().size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SegmentSample)->Unit(benchmark::kMillisecond);

void BM_StoppingBoundary(benchmark::State& state) {
  const int32_t nperm = envInt("GALVORIN_CNV_SEG_NPERM", 1000);
  for (auto _ : state) {
    StoppingBoundary table(nperm, 0.01, 0.05);
    benchmark::DoNotOptimize(table.table().data());
  }
}
BENCHMARK(BM_StoppingBoundary)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cnv
}  // namespace galvorin

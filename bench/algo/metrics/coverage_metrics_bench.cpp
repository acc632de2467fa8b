// Reference positions per second of the per-step read counting of CoverageMetrics:
// 1000-base steps under 100-base reads at 30x, each read counted on its own (count
// type 0) or as overlapping mates (count type 2, every base compared with the mate's).
// The end-to-end comparison with samtools depth, samtools stats and bedtools genomecov
// is scripts/bench/bench_coverage.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics_count.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

constexpr Locus kFrom = 10000, kTo = 11000;

// Reads over the step [kFrom, kTo) at `depth`; with `pairs` every read has a mate 50
// bases on that overlaps it, sharing its bases.
std::vector<std::unique_ptr<BAMRead>> makeReads(int depth, bool pairs) {
  std::mt19937 rng(40);
  const uint32_t cigar = 100u << 4;  // 100M
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::string genome(kTo + 300, 'A');
  for (char& c : genome) c = "ACGT"[rng() % 4];
  const int n = depth * static_cast<int>(kTo - kFrom + 100) / 100 / (pairs ? 2 : 1);
  std::vector<uint8_t> quals(100, 30);
  for (int i = 0; i < n; ++i) {
    const int32_t pos = static_cast<int32_t>(kFrom - 100 + rng() % (kTo - kFrom + 100));
    const std::string name = "r" + std::to_string(i);
    for (int m = 0; m < (pairs ? 2 : 1); ++m) {
      const int32_t p = pos + 50 * m, mate = pos + 50 * (1 - m);
      bam1_t record;
      bam_build_record(&record, name.c_str(), name.size(), m ? 0x93 : 0x63, 0, p, p + 100, 60, 1, &cigar, 0,
                       pairs ? mate : -1, m ? -150 : 150, 100, genome.c_str() + p, quals.data(), 0, nullptr);
      reads.emplace_back(new BAMRead(record, nullptr, false, 0));
    }
  }
  std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a->pos < b->pos; });
  return reads;
}

void BM_CountStep(benchmark::State& state) {
  const int countType = static_cast<int>(state.range(0));
  static const auto singles = makeReads(30, false);
  static const auto pairs = makeReads(30, true);
  const auto& reads = countType == 0 ? singles : pairs;
  CountParams params;
  params.countType = countType;
  StepCounts counts(params);
  std::vector<Read*> list;
  for (const auto& r : reads) list.push_back(r.get());
  for (auto _ : state) {
    counts.reset(1, kFrom, kTo);
    if (countType == 0) {
      counts.countReads(list);
    } else {
      std::list<Read*> in(list.begin(), list.end()), out;
      extractOverlappingMates(in, out);
      counts.countReads(in);
      counts.countOverlappingPairs(out);
    }
    benchmark::DoNotOptimize(counts.at(0, kFrom + 500).depth);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTo - kFrom));
}
BENCHMARK(BM_CountStep)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace galvorin

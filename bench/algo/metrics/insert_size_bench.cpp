// Reads per second of the insert-size accumulator: second reads of FR pairs with
// normally spread sizes (as a library of 350 +- 40 gives), interleaved with the first
// reads it skips, and the finalize of a histogram of that shape. The end-to-end
// comparison with Picard CollectInsertSizeMetrics is scripts/compare/compare_insert_size_picard.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "algo/metrics/insert_size.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

std::vector<std::unique_ptr<BAMRead>> makeReads(size_t n) {
  std::mt19937 rng(38);
  std::normal_distribution<double> size(350, 40);
  std::vector<std::unique_ptr<BAMRead>> reads;
  const uint32_t cigar = 100u << 4;  // 100M
  const std::string bases(100, 'A');
  const std::vector<uint8_t> quals(100, 30);
  for (size_t i = 0; i < n; ++i) {
    const int32_t s = std::max(1, static_cast<int>(std::lround(size(rng))));
    const bool second = i & 1;
    const int32_t pos = static_cast<int32_t>(1000 + i);
    bam1_t record;
    bam_build_record(&record, "r", 1, second ? 0x93 : 0x63, 0, pos, pos + 100, 60, 1, &cigar, 0, pos + s - 100,
                     second ? -s : s, 100, bases.c_str(), quals.data(), 0, nullptr);
    reads.emplace_back(new BAMRead(record, nullptr, false, 0));
  }
  return reads;
}

void BM_AddRead(benchmark::State& state) {
  static const auto reads = makeReads(1 << 20);
  const std::string ref;
  for (auto _ : state) {
    InsertSizeMetric m;
    for (const auto& r : reads) m.addRead(r.get(), ref, 0);
    benchmark::DoNotOptimize(m.histograms[kFR].size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(reads.size()));
}
BENCHMARK(BM_AddRead)->Unit(benchmark::kMillisecond);

void BM_InsertSizeFinalize(benchmark::State& state) {
  static const auto reads = makeReads(1 << 20);
  InsertSizeMetric filled;
  for (const auto& r : reads) filled.addRead(r.get(), std::string(), 0);
  for (auto _ : state) {
    InsertSizeMetric m;
    m.merge(filled);
    m.finalize();
    benchmark::DoNotOptimize(m.statistics[kFR].mean);
  }
}
BENCHMARK(BM_InsertSizeFinalize)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace galvorin

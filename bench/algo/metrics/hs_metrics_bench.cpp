// Aligned bases per second of the hybrid-selection accumulator: 100-base reads in
// position order over 2 Mb, one in three overlapping a 200-base target (baits: the
// targets padded by 50), mates overlapping now and then, and the finalize of the
// resulting depths. The end-to-end comparison with Picard CollectHsMetrics and
// samtools stats -t is scripts/bench/bench_hs.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/metrics/hs_metrics.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

// Feeds synthetic reads to HsMetric and times counting and finalizing separately. A single static
// Setup owns the config, the interval lists and the reads, and metric() hands out new accumulators
// that are given pointers into it, so it has to outlive them. Counting starts from an empty
// accumulator each time, while the finalize benchmark fills one beforehand and merges it into a
// new one per iteration.
constexpr int32_t kGenome = 2000000;

std::unique_ptr<IntervalList> makeList(int32_t pad) {
  std::string path = "/tmp/galvorin-hs-bench-XXXXXX";
  // mkstemp replaces the X's in place, so path names the real file afterwards.
  const int fd = mkstemp(&path[0]);
  std::string text = "@HD\tVN:1.6\n@SQ\tSN:1\tLN:" + std::to_string(kGenome) + "\n";
  // Interval lists are 1-based with inclusive ends: p = 1000 gives 1001 to 1200 unpadded and 951
  // to 1250 with a pad of 50. The next padded interval starts at 1551, so baits stay apart.
  for (int32_t p = 1000; p + 400 < kGenome; p += 600)
    text += "1\t" + std::to_string(p - pad + 1) + "\t" + std::to_string(p + 200 + pad) + "\t+\tt\n";
  // A failed write or load aborts, so no timing is taken on a missing or partial list.
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  close(fd);
  auto list = std::make_unique<IntervalList>();
  if (!list->load(path.c_str())) std::abort();
  std::remove(path.c_str());
  list->merge();
  return list;
}

struct Setup {
  HsMetricConfig config;
  TargetSetInfo info;
  std::unique_ptr<IntervalList> targets = makeList(0), baits = makeList(50);
  std::vector<std::unique_ptr<BAMRead>> reads;
  int64_t alignedBases = 0;

  Setup() {
    info.genomeSize = kGenome;
    std::mt19937 rng(39);
    const uint32_t cigar = 100u << 4;  // 100M
    const std::string bases(100, 'A');
    std::vector<uint8_t> quals(100);
    int32_t pos = 0;
    for (int i = 0; i < (1 << 19); ++i) {
      // Steps of 0 to 6 keep the reads sorted by position, and average 3, about 33 reads deep.
      pos += static_cast<int32_t>(rng() % 7);
      if (pos + 200 > kGenome) break;
      for (auto& q : quals) q = static_cast<uint8_t>(2 + rng() % 39);
      // The mate starts 0 to 299 bases on and overlaps this 100-base read when the offset is below
      // 100. An offset of 150 gives a template length of 250.
      const int32_t mate = pos + static_cast<int32_t>(rng() % 300);
      bam1_t record;
      // 0x63 marks a properly paired first read with its mate on the reverse strand; 0x400 flags
      // about one read in ten as a duplicate.
      bam_build_record(&record, "r", 1, (rng() % 10 == 0 ? 0x400 : 0) | 0x63, 0, pos, pos + 100, 60, 1, &cigar, 0, mate,
                       mate + 100 - pos, 100, bases.c_str(), quals.data(), 0, nullptr);
      reads.emplace_back(new BAMRead(record, nullptr, false, 0));
      alignedBases += 100;
    }
  }
  std::unique_ptr<HsMetric> metric() {
    return std::make_unique<HsMetric>(&config, &info, &targets->targets(), targets->count(), &baits->targets(),
                                      baits->count());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_HsCountReads(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto m = s.metric();
    for (const auto& r : s.reads) m->count(*r, "1");
    benchmark::DoNotOptimize(m->onTargetBases);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.reads.size()));
  state.counters["bases/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * s.alignedBases), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HsCountReads)->Unit(benchmark::kMillisecond);

void BM_HsFinalize(benchmark::State& state) {
  Setup& s = setup();
  auto filled = s.metric();
  for (const auto& r : s.reads) filled->count(*r, "1");
  for (auto _ : state) {
    auto m = s.metric();
    // finalize runs on a merged copy, so filled keeps its raw counts for the next iteration.
    // Building the accumulator and merging are timed too.
    m->merge(*filled);
    m->finalize();
    benchmark::DoNotOptimize(m->fold80BasePenalty);
  }
}
BENCHMARK(BM_HsFinalize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin

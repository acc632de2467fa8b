// The realigner's consensus search: read placements per second over a pool of 100
// reads x 20 consensuses (a deep target), serial beside the pool search with 8 workers,
// and the gap-free mismatch score of one read at one offset.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/preproc/realign_consensus.h"
#include "base/coop.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

using namespace realign;

// Seeded input shared by the three benchmarks: a random 600-base window, 100-base reads cut from
// it, and consensuses built on it. Each entry of alt is made from a raw pointer into reads, so
// reads is declared first and destroyed last.
struct Pool {
  explicit Pool(int nReads, int nCons) {
    std::mt19937 rng(5);
    const char* acgt = "ACGT";
    window.resize(600);
    for (char& c : window) c = acgt[rng() & 3];
    for (int i = 0; i < nReads; ++i) {
      // Starts fall 30 to 469 bases into the window. The furthest slice an odd read takes ends at
      // 469 + 53 + 50 = 572, still inside the 600 bases, so every read is full length.
      const int32_t pos = lmi + 30 + static_cast<int32_t>(rng() % 440);
      std::string bases = window.substr(pos - lmi, 100);
      // A 3-base deletion in half of the reads, mismatching after it.
      if (i % 2) bases = bases.substr(0, 50) + window.substr(pos - lmi + 53, 50);
      // A draw may hit the same place twice or pick the base already there, so a read gets zero to
      // two substitutions.
      for (int k = 0; k < 2; ++k) bases[rng() % 100] = acgt[rng() & 3];
      bam1_t rec;
      std::vector<uint8_t> quals(100, 30);
      // BAM packs a CIGAR operation as length << 4 | code, and code 0 is M: this is 100M. Reads
      // with the deletion get it too, so their gap shows up as mismatches from base 50 on.
      const uint32_t cigar = 100u << 4;
      bam_build_record(&rec, "r", 1, 0, 0, pos, pos + 100, 60, 1, &cigar, -1, -1, 0, 100, bases.c_str(), quals.data(),
                       0, nullptr);
      reads.push_back(std::make_unique<BAMRead>(rec, nullptr, false, 0));
      auto a = std::make_unique<AlignedRead>(reads.back().get(), 0, 0);
      a->mismatchScore = computeMismatchScore(*reads.back(), window, lmi, 0, 0, 0, INT32_MAX);
      a->alignedScore = computeAlignedScore(*reads.back(), window, lmi);
      alt.push_back(std::move(a));
    }
    for (int i = 0; i < nCons; ++i) {
      const int32_t at = lmi + 60 + static_cast<int32_t>(rng() % 480);
      consensuses.push_back(createConsensus(window, lmi, at, 4, std::string(1, window[at - lmi])));
    }
  }
  const int32_t lmi = 100000;
  std::string window;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<std::unique_ptr<AlignedRead>> alt;
  std::vector<Consensus> consensuses;
};

void BM_FindBestConSerial(benchmark::State& state) {
  Pool p(100, 20);
  for (auto _ : state) {
    // The search gets a fresh copy, so whatever it writes to the consensuses can't reach the next
    // iteration. The copy is part of the measured time.
    auto cons = p.consensuses;
    benchmark::DoNotOptimize(findBestCon(cons, p.alt, p.lmi));
  }
  // One iteration counts as 2000 placements. The factors repeat the arguments of Pool p and must
  // change with them.
  state.SetItemsProcessed(state.iterations() * 100 * 20);
}
BENCHMARK(BM_FindBestConSerial)->Unit(benchmark::kMillisecond);

void BM_FindBestConCoop8(benchmark::State& state) {
  Pool p(100, 20);
  thread_coop pool;
  pool.start_workers(7);
  for (auto _ : state) {
    auto cons = p.consensuses;
    benchmark::DoNotOptimize(findBestConCoop(cons, p.alt, p.lmi, 200, &pool));
  }
  pool.stop();
  pool.join_workers();
  state.SetItemsProcessed(state.iterations() * 100 * 20);
}
// Wall time is needed here: by default the library reads only the main thread's CPU time, which
// would leave out the workers' share.
BENCHMARK(BM_FindBestConCoop8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MismatchScore(benchmark::State& state) {
  // Read 0 is even, so it carries no deletion.
  Pool p(1, 1);
  Read& r = *p.reads[0];
  int32_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeMismatchScore(r, p.consensuses[0].str, p.lmi, 0, 0, off, INT32_MAX));
    off = (off + 1) & 15;
  }
  // Items are bases here, 100 for each call, not placements as in the two searches.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_MismatchScore);

}  // namespace
}  // namespace galvorin

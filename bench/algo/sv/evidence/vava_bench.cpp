// The evidence pass's step (reads/s) on a seeded step of clipped and plain reads, and
// the packed junction comparison (bases/s) beside the same comparison on texts.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <algorithm>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/seq_match.h"
#include "algo/sv/evidence/vava_evidence.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/reference/locus.h"

namespace galvorin {
namespace {

using svengine::BASE_BIN_TYPE;

// Times three pieces of breakpoint work on seeded input: gathering evidence from a window of
// reads, comparing two packed sequences around a junction, and grouping duplicate breakpoints.
// Step turns random genome text into BAM records and wraps them as reads, with cigarOf giving
// clipped reads their CIGAR. Pair and pack supply the same sequences as text and as words, so the
// packed comparison and the plain scan see equal input. The de-duplication benchmark rebuilds its
// records with the clock stopped before each call.
std::vector<uint32_t> cigarOf(uint32_t clip, uint32_t match, bool leading) {
  std::vector<uint32_t> c;
  if (clip && leading) c.push_back(clip << 4 | 4);
  c.push_back(match << 4 | 0);
  if (clip && !leading) c.push_back(clip << 4 | 4);
  return c;
}

struct Step {
  std::string genome;
  ReadGroupRecord tumor, normal;
  // reads points at the objects held here. Each BAMRead has its own heap allocation, so growing
  // this vector doesn't move it.
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<Read*> reads;
  std::vector<Contig> contigs{{"chr1", 0, 20000}};

  Step() {
    std::mt19937 rng(9);
    for (int i = 0; i < 40000; ++i) genome += "ACGT"[rng() % 4];
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    // 60x tumor, 30x normal 150-base reads over [0, 1300); every 40th tumor read clipped
    // at one of a few breakpoints.
    std::vector<std::pair<uint32_t, int>> starts;
    // Every third read is normal, which leaves 540 tumor reads, and 540 * 150 / 1300 is about 62x.
    // Starts stay below 1150, so no read runs past 1300.
    for (int k = 0; k < 810; ++k) starts.push_back({static_cast<uint32_t>(rng() % 1150), k % 3 == 2 ? 1 : 0});
    std::sort(starts.begin(), starts.end());
    int n = 0;
    for (auto [pos, sample] : starts) {
      uint32_t clip = 0;
      bool leading = true;
      // n counts tumor reads only, because the sample test comes first and short-circuits: tumor
      // reads 0, 40, 80 and so on are clipped, 14 in all.
      if (sample == 0 && n++ % 40 == 0) {
        clip = 20 + rng() % 40;
        leading = rng() % 2;
      }
      std::string bases = genome.substr(pos, 150);
      // The clipped end is overwritten from the second half of genome, so it no longer continues
      // the aligned part. With pos 500, clip 30 and leading set, bases 0 to 29 come from 20500,
      // the CIGAR is 30S120M and the record starts at 530, since a BAM position is that of the
      // first aligned base.
      if (clip && leading) bases.replace(0, clip, genome.substr(20000 + pos, clip));
      if (clip && !leading) bases.replace(150 - clip, clip, genome.substr(20000 + pos, clip));
      const auto cigar = cigarOf(clip, 150 - clip, leading);
      bam1_t rec;
      const std::string name = "r" + std::to_string(owned.size());
      std::vector<uint8_t> quals(150, 30);
      bam_build_record(&rec, name.c_str(), static_cast<int>(name.size()), 0x1 | 0x20, 0,
                       static_cast<int32_t>(clip && leading ? pos + clip : pos), 0, 60,
                       static_cast<int>(cigar.size()), cigar.data(), 0, static_cast<int32_t>(pos + 250), 400, 150,
                       bases.data(), quals.data(), 0, nullptr);
      owned.push_back(std::make_unique<BAMRead>(rec, sample ? &normal : &tumor, false, 0));
      reads.push_back(owned.back().get());
    }
  }
};

void BM_EvidenceStep(benchmark::State& state) {
  Step step;
  VAva::OncoSVAlgoParam p;
  const vava::StepWindow w = vava::stepWindow(0, 1300, 0, 1300, 20000);
  vava::StepOutput out;
  for (auto _ : state) {
    vava::collectStepEvidence(p, 0, "chr1", &step.contigs, w, step.reads, nullptr, out);
    benchmark::DoNotOptimize(out.breakpointLines.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(step.reads.size()));
}
BENCHMARK(BM_EvidenceStep);

std::vector<BASE_BIN_TYPE> pack(const std::string& s) {
  std::vector<BASE_BIN_TYPE> w(svengine::packedWords(static_cast<uint32_t>(s.size())), 0);
  // Two bits per base, 32 bases per word, the first base lowest: CG gives 1 | 2 << 2 = 9. A letter
  // outside ACGT would make find return npos and set bits that belong to later bases.
  for (size_t k = 0; k < s.size(); ++k)
    w[k / 32] |= BASE_BIN_TYPE(std::string("ACGT").find(s[k])) << (2 * (k % 32));
  return w;
}

// Two 300-base sequences that agree but for one base far from the junction.
struct Pair {
  std::string a, b;
  std::vector<BASE_BIN_TYPE> wa, wb;
  Pair() {
    std::mt19937 rng(4);
    for (int i = 0; i < 300; ++i) a += "ACGT"[rng() % 4];
    b = a;
    b[290] = b[290] == 'A' ? 'C' : 'A';
    wa = pack(a);
    wb = pack(b);
  }
};

void BM_CheckPartialMatch2(benchmark::State& state) {
  Pair p;
  int s1, s2, ov, fwd, bwd;
  for (auto _ : state) {
    bool r = svengine::checkPartialMatch2(p.wa.data(), 300, 0, p.wb.data(), 300, 0, s1, s2, ov, 32, 150, 150, 10,
                                          fwd, bwd);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_CheckPartialMatch2);

// The peer: the same forward and backward scans base by base on the texts.
void BM_TextJunctionScan(benchmark::State& state) {
  Pair p;
  for (auto _ : state) {
    // With the differing base at 290, f ends at 140 and b at 150. The bounds are tested before the
    // letters are read, which stops b at the start of the text.
    int f = 0, b = 0;
    while (150 + f < 300 && p.a[150 + f] == p.b[150 + f]) ++f;
    while (149 - b >= 0 && p.a[149 - b] == p.b[149 - b]) ++b;
    benchmark::DoNotOptimize(f + b);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_TextJunctionScan);

// Syn-mode de-duplication: every pair of n breakpoints of one contig (150 anchored and
// 50 clipped bases each, spread 300 bases apart); with duplicates, every second record
// repeats its predecessor's junction two bases on, so groups form and are repacked.
void BM_Deduplicate(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool duplicates = state.range(1) != 0;
  std::mt19937 rng(9);
  std::string genome;
  for (size_t i = 0; i < 300 * n + 400; ++i) genome += "ACGT"[rng() % 4];
  std::string other;
  for (size_t i = 0; i < 100 * n + 100; ++i) other += "ACGT"[rng() % 4];
  for (auto _ : state) {
    state.PauseTiming();
    svengine::SeqArena arena;
    svengine::BreakpointMap map;
    std::vector<svengine::PMUGroup> groups;
    std::vector<svengine::PointMtStruct>& recs = map["chr1"];
    for (size_t i = 0; i < n; ++i) {
      // With duplicates, record 1 is anchored at 202 with bases 2 to 51 of other as its clip,
      // beside 200 and bases 0 to 49 for record 0. Only odd i takes this branch, so i - 1 can't
      // wrap.
      const size_t at = duplicates && i % 2 ? 300 * (i - 1) + 202 : 300 * i + 200;
      const size_t src = duplicates && i % 2 ? 50 * (i - 1) : 50 * i;
      svengine::PointMtStruct r;
      r.side = 'L';
      r.pos = static_cast<uint32_t>(at);
      r.support = 5;
      r.mapqSum = 300;
      svengine::packBreakpointSeq(r, other.substr(src + (duplicates && i % 2 ? 2 : 0), 50), genome.substr(at, 150),
                                  arena);
      recs.push_back(r);
    }
    state.ResumeTiming();
    svengine::deduplicate(map, groups, arena);
    benchmark::DoNotOptimize(groups.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n * (n - 1) / 2));
}
BENCHMARK(BM_Deduplicate)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin

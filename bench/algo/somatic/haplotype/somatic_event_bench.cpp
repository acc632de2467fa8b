// The per-event core of the somatic caller without the pair-HMM: both samples'
// contamination downsampling, the one-read-per-pair rule, the tumor and normal per-ALT
// log odds and the strand-artifact quadrature, on a two-allele event of 60 tumor reads
// (10 % ALT) and 30 normal reads whose pairs overlap at the event; in events per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "algo/somatic/stats/somatic_likelihood.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

using namespace somatic;

void BM_EventCore(benchmark::State& state) {
  // An argument of 60 means 60 tumor and 30 normal reads, 90 rows in all.
  const size_t tumorReads = static_cast<size_t>(state.range(0)), normalReads = tumorReads / 2;
  // W is the row width of the matrix: row i belongs to read i, with column 0 for the reference
  // allele and column 1 for the ALT.
  const size_t n = tumorReads + normalReads, W = 2;
  ReadGroupRecord tg, ng;
  // These indexes match the 0 and 1 given to EventReads below, which tell tumor from normal.
  tg.sampleIndex = 0;
  ng.sampleIndex = 1;
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips(n);
  std::vector<double> matrix(n * W);
  std::vector<int> mates(n, -1);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> noise(-0.3, 0.0);
  for (size_t i = 0; i < n; ++i) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->readGroup = i < tumorReads ? &tg : &ng;
    reads.back()->mapq = 60;
    // Odd reads are reverse. The ALT reads are multiples of 10 and therefore all forward, so the
    // strand model sees a one-sided ALT.
    reads.back()->flag = static_cast<uint16_t>(i % 2 ? 0x10 : 0);
    clips[i].read = reads.back().get();
    // Starts run from 901 to 1000 and ends from 1051 to 1150, so each read spans the event at
    // 1000.
    clips[i].sloc = 1000 - static_cast<Locus>(i % 100);
    clips[i].eloc = clips[i].sloc + 150;
    const bool alt = i < tumorReads && i % 10 == 0;
    // Noise lowers a value by at most 0.3, so the supported allele leads by at least 5.2 and the
    // comparison in the timed loop recovers alt exactly.
    matrix[i * W] = (alt ? -6.0 : -0.5) + noise(rng);
    matrix[i * W + 1] = (alt ? -0.5 : -6.0) + noise(rng);
    // Reads 0 and 1, 4 and 5, and so on are mates; the others keep -1. Read 0 is ALT and its mate
    // reference, so some pairs disagree on the allele.
    if (i % 4 == 1) mates[i] = static_cast<int>(i - 1), mates[i - 1] = static_cast<int>(i);
  }
  const std::vector<std::pair<std::string, int>> alleles = {{"A", 0}, {"C", 1}};
  ContaminationSettings s;
  s.tumorFraction = 0.02;
  s.normalFraction = 0.02;
  std::vector<int> status(n);
  std::vector<double> rowsT, rowsN, tlod, nart;
  for (auto _ : state) {
    // The steps below change the status bits, so each iteration starts again from the same three.
    // kClipKeptOverlap is not among them: a read reaches the log odds only if a step sets it. The
    // mate links are copied afresh for the same reason.
    status.assign(n, kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent);
    std::vector<int> links = mates;
    EventReads ev{clips, status, matrix, W, 0, 1, "TUMOR", "NORMAL"};
    applyContaminationDownsampling(ev, s, alleles, 0);
    removeOverlap(ev, 1000, 1e-6, 0, links);
    rowsT.clear();
    rowsN.clear();
    uint64_t nf = 0, af = 0, nr = 0, ar = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!(status[i] & kClipKeptOverlap)) continue;
      auto& dst = ev.isTumor(i) ? rowsT : rowsN;
      // Kept rows are packed without gaps, so size / W gives the read count later. The end is
      // formed by pointer addition because indexing the element after the last row would be out of
      // range.
      dst.insert(dst.end(), &matrix[i * W], &matrix[i * W] + W);
      if (!ev.isTumor(i)) continue;
      const bool rev = (clips[i].read->flag & 0x10) != 0, alt = matrix[i * W + 1] > matrix[i * W];
      // nf and nr count every kept tumor read by strand; af and ar count the ALT reads among them.
      ++(rev ? nr : nf);
      if (alt) ++(rev ? ar : af);
    }
    SomaticLikelihoodModel::perAltLods(rowsT.size() / W, W, rowsT, tlod);
    SomaticLikelihoodModel::perAltLods(rowsN.size() / W, W, rowsN, nart);
    const StrandArtifact sa = strandArtifact(nf, af, nr, ar);
    benchmark::DoNotOptimize(sa.none);
    benchmark::DoNotOptimize(tlod.data());
  }
  // One iteration is one event, with the resets and copies included in its time.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventCore)->Arg(60)->Arg(200);

}  // namespace
}  // namespace galvorin

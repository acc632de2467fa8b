// The pileup caller's per-step pileup on the engine: a seeded 30x contig of 100-base
// read pairs (inserts of 250-450, so some mates overlap; one mismatch in a hundred; a
// heterozygous 2-base deletion every 5 kb) fetched once, then per iteration
// every 1000-base step of the contig as the traversal runs it: the overlapping mates
// moved out, the single and pair likelihood sums, and (second benchmark) the indel
// candidate search first. Reported as reference Mbases per second on one thread; the
// engine is per walker, so a run at -t N scales this by at most N.
// scripts/bench/bench_vudazered.sh runs the whole caller beside bcftools on a larger donor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcall/vudazered.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

constexpr int kLength = 200000, kDepth = 30, kReadLen = 100, kStep = 1000;

struct Fixture {
  std::string dir, ref, bam;
  std::unique_ptr<FAHandle> fa;
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<ReadCache> cache;
  std::unique_ptr<Vudazered> algo;
  std::unique_ptr<Vudazered::Engine> engine;
  Contig contig;
  RunContext ctx, walker;
  std::vector<std::list<Read*>> stepReads;
};

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

struct SamRow {
  int pos;
  std::string line;
};

// One mate: 100 bases from `start` on the reference, maybe with a 2-base deletion.
SamRow mate(std::mt19937& rng, const std::string& seq, const std::string& name, int flag, int start, int matePos,
            int isize) {
  std::string bases, cigar = std::to_string(kReadLen) + "M";
  // The deletion planted at 2500 + k x 5000, on one haplotype.
  const int site = start <= 2500 ? 2500 : 2500 + (start - 2500 + 4999) / 5000 * 5000;
  const int at = site - start;
  if (at >= 20 && at < 80 && rng() % 2 == 0) {
    bases = seq.substr(start, at) + seq.substr(start + at + 2, kReadLen - at);
    cigar = std::to_string(at) + "M2D" + std::to_string(kReadLen - at) + "M";
  } else {
    bases = seq.substr(start, kReadLen);
  }
  std::string quals(kReadLen, 'I');
  for (int i = 0; i < kReadLen; ++i) {
    quals[i] = static_cast<char>(33 + 10 + rng() % 31);
    if (rng() % 100 == 0) bases[i] = "ACGT"[rng() & 3];
  }
  std::string line = name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(start + 1) + "\t60\t" + cigar +
                     "\t=\t" + std::to_string(matePos + 1) + "\t" + std::to_string(isize) + "\t" + bases + "\t" +
                     quals + "\tRG:Z:r1\n";
  return SamRow{start, line};
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    char tmpl[] = "/tmp/galvorin-vudazered-bench-XXXXXX";
    x->dir = mkdtemp(tmpl);
    std::mt19937 rng(47);
    std::string seq;
    for (int i = 0; i < kLength; ++i) seq += "ACGT"[rng() & 3];
    x->ref = x->dir + "/ref.fa";
    {
      std::ofstream fa(x->ref);
      fa << ">c1\n";
      for (int i = 0; i < kLength; i += 60) fa << seq.substr(i, 60) << "\n";
    }
    sh("samtools faidx " + x->ref);
    const int pairs = kLength * kDepth / (2 * kReadLen);
    std::vector<SamRow> rows;
    for (int p = 0; p < pairs; ++p) {
      const int insert = 250 + static_cast<int>(rng() % 201);
      const int start = static_cast<int>(rng() % (kLength - insert - 4));
      const int back = start + insert - kReadLen;
      const std::string name = "p" + std::to_string(p);
      rows.push_back(mate(rng, seq, name, 0x1 | 0x2 | 0x20 | 0x40, start, back, insert));
      rows.push_back(mate(rng, seq, name, 0x1 | 0x2 | 0x10 | 0x80, back, start, -insert));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SamRow& a, const SamRow& b) { return a.pos < b.pos; });
    const std::string sam = x->dir + "/reads.sam";
    {
      std::ofstream out(sam);
      out << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" << kLength << "\n@RG\tID:r1\tSM:s1\n";
      for (const SamRow& r : rows) out << r.line;
    }
    x->bam = x->dir + "/reads.bam";
    sh("samtools view -b -o " + x->bam + " " + sam + " && samtools index " + x->bam);
    x->fa = std::make_unique<FAHandle>(x->ref.c_str());
    x->handle.reset(BAMHandle::open(x->bam, x->fa.get(), true));
    x->cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{x->handle.get()}, nullptr);
    x->ctx.reference = x->fa.get();
    x->ctx.cache = x->cache.get();
    const std::string out = x->dir + "/out.vcf";
    std::vector<std::string> args = {"Vudazered", "--var_type", "both", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    x->algo = std::make_unique<Vudazered>(&x->ctx, static_cast<int>(args.size()), argv.data());
    const Contig* c = x->cache->setContig("c1");
    x->contig = *c;
    x->walker = x->ctx;
    x->walker.contig = &x->contig;
    x->walker.shard.contig = "c1";
    x->walker.shard.start = 0;
    x->walker.shard.end = kLength;
    x->engine = std::make_unique<Vudazered::Engine>(&x->walker, x->algo.get());
    x->cache->advance(0, kLength);
    std::list<Read*> all;
    x->cache->getReads(0, kLength, x->algo->param.readFlagMask, all);
    for (Locus from = 0; from < static_cast<Locus>(kLength); from += kStep) {
      std::list<Read*> step;
      for (Read* r : all)
        if (r->pos < from + kStep && r->end > from) step.push_back(r);
      x->stepReads.push_back(std::move(step));
    }
    x->engine->refWindow.resize(kLength);
    if (x->fa->fetch("c1", 0, kLength, x->engine->refWindow.data()) != kLength)
      throw std::runtime_error("reference fetch");
    x->engine->refStart = 0;
    x->engine->refEnd = kLength;
    // The reads are cached in memory now; the files go at once (unlinked files stay
    // readable through the open handles).
    sh("rm -rf " + x->dir);
    return x;
  }();
  return *f;
}

void runSteps(benchmark::State& state, bool indels) {
  Fixture& f = fixture();
  Vudazered::Engine& e = *f.engine;
  size_t candidates = 0;
  for (auto _ : state) {
    candidates = 0;
    for (size_t i = 0; i < f.stepReads.size(); ++i) {
      const Locus from = static_cast<Locus>(i * kStep), to = from + kStep;
      e.resetPileup(kStep);
      if (indels) {
        e.collectIndelCandidates(f.stepReads[i], from, to);
        candidates += e.indelSites.size();
      }
      std::list<Read*> single = f.stepReads[i], pairs;
      extractOverlappingMates(single, pairs);
      e.pileupReads(single, from, to);
      e.pileupMatePairs(pairs, from, to);
      benchmark::DoNotOptimize(e.row(0, to - 1, from));
    }
  }
  const Locus mid = kLength / 2;
  e.resetPileup(kStep);
  std::list<Read*> single = f.stepReads[mid / kStep], pairs;
  extractOverlappingMates(single, pairs);
  e.pileupReads(single, mid - mid % kStep, mid - mid % kStep + kStep);
  e.pileupMatePairs(pairs, mid - mid % kStep, mid - mid % kStep + kStep);
  if (e.counts(mid, mid - mid % kStep).depth < 10) state.SkipWithError("the pileup saw no reads");
  if (indels && candidates == 0) state.SkipWithError("no indel candidate found");
  state.counters["Mbases/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLength / 1e6, benchmark::Counter::kIsRate);
  if (indels) state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_SnpPileup(benchmark::State& state) { runSteps(state, false); }
void BM_PileupWithIndelCandidates(benchmark::State& state) { runSteps(state, true); }
BENCHMARK(BM_SnpPileup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PileupWithIndelCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin

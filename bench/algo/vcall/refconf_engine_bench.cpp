// calcRefConfidence itself, on the engine: the reads of a seeded 30x contig (150-base
// reads, one mismatch in a hundred, a soft clip on one read in ten) fetched once, cut
// into clips with their mates linked, then the model run over the whole contig per
// iteration. Reported as reference positions per second on one thread; the engine is
// per walker, so a run at -t N scales this by at most N. refconf_bench.cpp times the
// per-read kernel alone. BM_LumenvarDetectActivity runs the activity detection of a
// Lumenvar engine over the same reads (fetch, evidence, allele-count calls, tracker),
// reported as aligned read bases per second on one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/vcall/lumenvar.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

constexpr int kLength = 100000, kDepth = 30, kReadLen = 150;

struct Fixture {
  std::string dir, ref, bam;
  std::unique_ptr<FAHandle> fa;
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<ReadCache> cache;
  std::unique_ptr<Vadeduzode> algo;
  std::unique_ptr<Vadeduzode::Engine> engine;
  std::unique_ptr<Lumenvar> lumenvar;
  Contig contig;
  Interval interval{"c1", 0, kLength};
  RunContext ctx, walker;
  std::list<Read*> reads;
  std::vector<ReadClip> clips;
};

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    char tmpl[] = "/tmp/galvorin-refconf-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed for /tmp/galvorin-refconf-bench-XXXXXX");
    x->dir = tmpl;
    // The fixture lives until exit; its data directory goes with it.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fixture().dir, ec);
    });
    std::mt19937 rng(31);
    std::string seq;
    for (int i = 0; i < kLength; ++i) seq += "ACGT"[rng() & 3];
    x->ref = x->dir + "/ref.fa";
    {
      std::ofstream fa(x->ref);
      fa << ">c1\n";
      for (int i = 0; i < kLength; i += 60) fa << seq.substr(i, 60) << "\n";
    }
    sh("samtools faidx " + x->ref);
    const int n = kLength * kDepth / kReadLen;
    std::vector<int> starts;
    for (int r = 0; r < n; ++r) starts.push_back(static_cast<int>(rng() % (kLength - kReadLen)));
    std::sort(starts.begin(), starts.end());
    const std::string sam = x->dir + "/reads.sam";
    {
      std::ofstream out(sam);
      out << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" << kLength << "\n@RG\tID:r1\tSM:s1\n";
      for (int r = 0; r < n; ++r) {
        std::string bases = seq.substr(starts[r], kReadLen), quals(kReadLen, 'I');
        for (int i = 0; i < kReadLen; ++i) {
          quals[i] = static_cast<char>(33 + 20 + rng() % 21);
          if (rng() % 100 == 0) bases[i] = "ACGT"[rng() & 3];
        }
        const int clip = rng() % 10 == 0 ? 5 + static_cast<int>(rng() % 20) : 0;
        const std::string cigar =
            clip ? std::to_string(kReadLen - clip) + "M" + std::to_string(clip) + "S" : std::to_string(kReadLen) + "M";
        out << "r" << r << "\t" << (r % 2 ? 16 : 0) << "\tc1\t" << starts[r] + 1 << "\t60\t" << cigar
            << "\t*\t0\t0\t" << bases << "\t" << quals << "\tRG:Z:r1\n";
      }
    }
    x->bam = x->dir + "/reads.bam";
    sh("samtools view -b -o " + x->bam + " " + sam + " && samtools index " + x->bam);
    x->fa = std::make_unique<FAHandle>(x->ref.c_str());
    x->handle.reset(BAMHandle::open(x->bam, x->fa.get(), true));
    x->cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{x->handle.get()}, nullptr);
    x->ctx.reference = x->fa.get();
    x->ctx.cache = x->cache.get();
    const std::string out = x->dir + "/out.g.vcf";
    std::vector<std::string> args = {"Vadeduzode", "--emit_mode", "gvcf", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    x->algo = std::make_unique<Vadeduzode>(&x->ctx, static_cast<int>(args.size()), argv.data());
    args[0] = "Lumenvar";
    argv.clear();
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    x->lumenvar = std::make_unique<Lumenvar>(&x->ctx, static_cast<int>(args.size()), argv.data());
    const Contig* c = x->cache->setContig("c1");
    x->contig = *c;
    x->walker = x->ctx;
    x->walker.contig = &x->contig;
    x->walker.shard.contig = "c1";
    x->walker.shard.start = 0;
    x->walker.shard.end = kLength;
    x->walker.shard.interval = &x->interval;
    x->engine = std::make_unique<Vadeduzode::Engine>(&x->walker, x->algo.get());
    x->cache->advance(0, kLength);
    x->cache->getReads(0, kLength, 0, x->reads);
    makeReadClips(0, kLength, x->engine->min_base_qual, x->reads, x->clips, x->engine->clipMode);
    linkMateClips(x->clips);
    x->engine->refWindow.resize(kLength);
    const int got = x->fa->fetch("c1", 0, kLength, x->engine->refWindow.data());
    if (got != kLength) throw std::runtime_error("reference fetch");
    x->engine->refStart = 0;
    x->engine->refEnd = kLength;
    return x;
  }();
  return *f;
}

void BM_CalcRefConfidence(benchmark::State& state) {
  Fixture& f = fixture();
  Vadeduzode::Engine& e = *f.engine;
  for (auto _ : state) {
    e.resizeSiteArrays(kLength);
    e.calcRefConfidence(0, kLength, 0, kLength, f.clips);
    benchmark::DoNotOptimize(e.siteLikelihoods.data());
  }
  if (e.siteDepth[kLength / 2] == 0) state.SkipWithError("the model saw no reads");
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLength, benchmark::Counter::kIsRate);
  state.counters["reads"] = static_cast<double>(f.clips.size());
}
BENCHMARK(BM_CalcRefConfidence)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_LumenvarDetectActivity(benchmark::State& state) {
  Fixture& f = fixture();
  Vadeduzode::Engine e(&f.walker, f.lumenvar.get());
  int64_t aligned = 0;
  for (const Read* r : f.reads) aligned += static_cast<int64_t>(r->end - r->pos);
  for (auto _ : state) {
    // A fresh tracker each time: the same positions again.
    state.PauseTiming();
    e.beginShard();
    state.ResumeTiming();
    e.detectActivity(0, kLength);
    benchmark::DoNotOptimize(e.siteActivity.data());
  }
  state.counters["aligned bases/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(aligned),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LumenvarDetectActivity)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin

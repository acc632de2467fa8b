// Hot paths of the calling engine: reference sites folded into GQ blocks and written
// as block records (gVCF positions/s through addRefSites and the flushes), and the
// allele-count step per site (sites/s at 1, 10 and 100 diploid samples).
// scripts/bench/bench_vcall_engine.sh times a whole _TestCaller run beside bcftools call -m.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/calling/vcalgo.h"
#include "readdata/vcf/gvcf_writer.h"

namespace galvorin {
namespace {

// Drives a calling engine without a full run: Host supplies sample names and GQ bands, BenchEngine
// is constructed on it directly, and the benchmarks call the engine's methods themselves. The
// first feeds adjoining stretches of reference sites to addRefSites and writes the blocks through
// a cloned writer into a temporary directory. The second cycles through prepared likelihoods for
// calcAlleleCounts.
class Host : public VariantCallAlgo {
 public:
  explicit Host(int nSamples) : VariantCallAlgo(nullptr, "_Bench") {
    for (int i = 0; i < nSamples; ++i) samples.push_back("S" + std::to_string(i));
    parseGQBands(gqBands, "1-60,60-99/10,99");
  }
  Algo::Engine* createEngine(RunContext*, int) override { return nullptr; }
};

class BenchEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  void process(Locus, Locus) override {}
};

void BM_AddRefSitesAndFlush(benchmark::State& state) {
  Host host(1);
  Contig contig;
  contig.name = "chr1";
  // Positions advance by 1000 per iteration and don't restart, so the contig is made long enough
  // for about 1.07 million iterations.
  contig.length = 1u << 30;
  RunContext walker;
  walker.contig = &contig;
  walker.shard.contig = "chr1";
  BenchEngine engine(&walker, &host);
  char dir[] = "/tmp/galvorin-engine-bench-XXXXXX";
  const std::string base = mkdtemp(dir);
  const std::string out = base + "/out.g.vcf", shard = base + "/shard.vcf";
  GenomeIndex::Param p;
  p.format = "vcf";
  p.gvcf = true;
  GVCFWriter main("bench", p);
  main.open(out.c_str());
  engine.writer = main.clone();
  engine.writer->open(shard.c_str());
  engine.writer->beginContig("chr1");
  // GQ runs of varying length, as a real genome's reference confidence gives them.
  const unsigned kStep = 1000;
  std::vector<double> gl(kStep * 3);
  std::vector<int> depth(kStep);
  std::vector<char> ref(kStep, 'A');
  unsigned pos = 0;
  for (auto _ : state) {
    for (unsigned i = 0; i < kStep; ++i) {
      const unsigned at = pos + i;
      // Runs are 17 positions long: positions 17 to 33 all get 29 and 34 to 50 get 58. Every
      // seventh run, starting with the first, changes at each site instead: 0, 13, 26 and so on.
      const double gq = (at / 17) % 7 == 0 ? (at * 13) % 100 : ((at / 17) * 29) % 100;
      gl[i * 3] = 0;
      // For a GQ of 29 this is -2.95, a Phred gap of 29.5 to the reference genotype, so the gap
      // lies half a unit above the whole number rather than on it.
      gl[i * 3 + 1] = -gq / 10 - 0.05;
      gl[i * 3 + 2] = -gq / 5 - 0.1;
      depth[i] = static_cast<int>(at % 40);
    }
    engine.addRefSites(pos, pos + kStep, ref.data(), depth.data(), gl.data(), 2);
    pos += kStep;
  }
  // The last block may still be open when the loop ends, so it is flushed here, before the writer
  // is closed.
  engine.flushGQBlock();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStep);
  engine.writer->close();
  delete engine.writer;
  engine.writer = nullptr;
  main.close();
  unlink(shard.c_str());
  unlink(out.c_str());
  unlink((out + ".idx").c_str());
  rmdir(base.c_str());
}
BENCHMARK(BM_AddRefSitesAndFlush);

void BM_CalcAlleleCounts(benchmark::State& state) {
  const int nSamples = static_cast<int>(state.range(0));
  Host host(nSamples);
  RunContext walker;
  BenchEngine engine(&walker, &host);
  std::mt19937 rng(5);
  const int kSites = 64;
  std::vector<std::vector<GenotypeLikelihoods>> sites(kSites);
  for (auto& site : sites) {
    for (int s = 0; s < nSamples; ++s) {
      GenotypeLikelihoods g;
      const int truth = rng() % 10 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
      const double depth = 5 + rng() % 40;
      // The likelihood peaks at the true allele count and falls off faster with depth: at depth 20
      // and truth 1 the three values are -6, 0 and -6.
      for (int k = 0; k < 3; ++k) g.gl.push_back(-0.3 * depth * std::abs(k - truth));
      site.push_back(g);
    }
  }
  Allele refAllele("A", 1);
  std::vector<Allele> alts;
  double qual = 0;
  size_t i = 0;
  for (auto _ : state) {
    alts.assign(1, Allele("C", 1));
    int code = engine.calcAlleleCounts(refAllele, alts, sites[i++ % kSites], &qual, kEmitVariant, 30, 30, 0, true);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(qual);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcAlleleCounts)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
}  // namespace galvorin

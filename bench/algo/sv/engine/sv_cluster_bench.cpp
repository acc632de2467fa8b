// Read-pair clustering over a BAM: clusterPairs' chunk tasks (reads fetched window by
// window, classified against their pair evidence lines, counted into the breakend
// windows, new pairs searched between the seeded records near them), inline and on a
// pool of 8. items/s is reads fetched per second. Four contigs of 1 Mb, 2x100 pairs
// every 10 bases per contig (400000 reads), a tenth of them abnormal with their pair
// lines, and 400 seeded breakpoints per contig, 20 of them filed as breakend pairs.
// The peer is the whole run beside delly (scripts/bench/bench_sv_default.sh).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/engine/sv_cluster.h"
#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace svengine {
namespace {

constexpr int kContigs = 4;
constexpr uint32_t kLength = 1000000;

std::string randomText(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "sv_cluster_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

struct Data {
  std::string dir;
  std::vector<std::string> names;
  std::vector<Contig> ordinals;
  std::map<std::string, int> ids;
  SeqArena arena;
  BreakpointMap map;
  std::vector<PMUGroup> groups;
  std::vector<std::unique_ptr<BNDIndex>> pairs;
  BreakendPairMap bndPairs;
  RPRangeIndex index = emptyRangeIndex();
  uint64_t reads = 0;
  std::unique_ptr<BAMHandle> bam;
  std::unique_ptr<ReadCache> cache;
  std::unique_ptr<VCFCache> mates;

  Data() {
    char tmpl[] = "/tmp/sv_cluster_bench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::mt19937 rng(4);
    std::ofstream sam(dir + "/in.sam"), vcf(dir + "/mate.vcf");
    sam << "@HD\tVN:1.6\tSO:coordinate\n";
    vcf << "##fileformat=VCFv4.2\n";
    for (int c = 0; c < kContigs; ++c) {
      names.push_back("chr" + std::to_string(c + 1));
      sam << "@SQ\tSN:" << names[c] << "\tLN:" << kLength << "\n";
      vcf << "##contig=<ID=" << names[c] << ",length=" << kLength << ">\n";
    }
    sam << "@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
    vcf << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int c = 0; c < kContigs; ++c) {
      const std::string& name = names[c];
      ids[name] = c;
      ordinals.push_back({names[c].c_str(), 0, kLength});
      // Forward reads every 10 bases; a tenth have a far reverse mate (a pair line each).
      for (uint32_t p = 100, i = 0; p + 6000 < kLength; p += 10, ++i) {
        const bool abnormal = i % 10 == 0;
        const uint32_t mate = abnormal ? p + 5000 : p + 300;
        const char* group = i % 3 ? "t" : "n";
        const std::string rname = name + "_" + std::to_string(p);
        sam << rname << "\t" << (1 | 32) << "\t" << name << "\t" << p + 1 << "\t60\t100M\t=\t" << mate + 1
            << "\t0\t*\t*\tRG:Z:" << group << "\n";
        ++reads;
        if (abnormal)
          vcf << name << "\t" << p + 1 << "\t" << rname << "\t*\t*\t" << (1 | 16) << "\t*\tAR=0;TN=" << (i % 3 ? 1 : 0)
              << ";OR=0;aprrname=" << name << ";aprpos=" << mate << ";aprmapq=60;aprend=" << mate + 100 << "\n";
      }
      auto& v = map[name];
      for (uint32_t k = 0; k < 400; ++k) {
        PointMtStruct r;
        r.side = k % 2 ? 'L' : 'R';
        // Pairs of a right clip and a left clip 5000 bases on, where the far mates land.
        r.pos = 2000 + (k / 2) * 2400 + (k % 2 ? 5000 : 0);
        r.support = 8;
        r.mapqSum = 400;
        packBreakpointSeq(r, randomText(rng, 40), randomText(rng, 60), arena);
        v.push_back(r);
      }
    }
    sam.close();
    vcf.close();
    // The mates' lines sorted into the reads' order (they are filed by the read).
    shell("cd " + dir + " && samtools sort -o in.bam in.sam 2>/dev/null && samtools index in.bam && "
          "(grep '^#' mate.vcf; grep -v '^#' mate.vcf | sort -k1,1V -k2,2n) | bgzip -c >mate.vcf.gz && "
          "tabix -p vcf mate.vcf.gz");
    for (auto& [name, v] : map)
      for (size_t k = 0; k + 1 < v.size(); k += 20) {
        auto p = std::make_unique<BNDIndex>();
        p->recA = &v[k];
        p->recB = &v[k + 1];
        p->contigA = p->contigB = static_cast<uint32_t>(ids[name]);
        p->posA = v[k].pos;
        p->posB = v[k + 1].pos;
        bndPairs[name][static_cast<unsigned>(k)].push_back(p.get());
        pairs.push_back(std::move(p));
      }
    PairingOutput po;
    po.groups = &groups;
    po.pairEnd = true;
    po.index = &index;
    uint32_t maxWindow = 0;
    po.maxWindow = &maxWindow;
    connectedBreakendStep(bndPairs, po);
    bam.reset(BAMHandle::open(dir + "/in.bam", nullptr, true));
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{bam.get()}, nullptr);
    mates = std::make_unique<VCFCache>((dir + "/mate.vcf.gz").c_str(), GenomeIndex::Param());
  }
  ~Data() {
    mates.reset();
    cache.reset();
    bam.reset();
    shell("rm -rf " + dir);
  }
};

Data& data() {
  static Data d;
  return d;
}

void run(benchmark::State& state) {
  Data& d = data();
  std::unique_ptr<thread_coop> pool;
  if (state.range(0) > 1) {
    pool = std::make_unique<thread_coop>();
    pool->start_workers(static_cast<int>(state.range(0)) - 1);
  }
  VAva::OncoSVAlgoParam p;
  for (auto _ : state) {
    for (auto& pair : d.pairs) pair->tumorPairs = pair->normalPairs = 0;
    for (auto& [name, v] : d.map)
      for (PointMtStruct& r : v) r.active = 1;
    std::FILE* sink = std::fopen("/dev/null", "w");
    SvOutput out;
    out.stream = sink;
    QualScore score;
    CallCounts calls(2);
    InsertionPairMap ins;
    BreakendPairMap copy;  // the passes free the pairs they are given
    int counter = 0;
    ClusterInput in;
    in.coop = pool.get();
    in.mates = d.mates.get();
    in.reads = d.cache.get();
    in.map = &d.map;
    in.groups = &d.groups;
    in.ordinals = &d.ordinals;
    in.contigIds = &d.ids;
    in.param = &p;
    in.stage3Param = &p;
    in.tumorSample = d.cache->header()->sampleIndex.at("TUMOR");
    in.score = &score;
    in.calls = &calls;
    in.out = &out;
    in.bndPairs = &copy;
    in.insPairs = &ins;
    in.index = &d.index;
    in.maxWindow = 620;
    in.insCounter = &counter;
    clusterPairs(in);  // its progress lines go to standard error
    std::fclose(sink);
    benchmark::DoNotOptimize(d.pairs.front()->tumorPairs);
  }
  uint64_t counted = 0;
  for (const auto& pair : d.pairs) counted += pair->tumorPairs + pair->normalPairs;
  state.counters["pairs_counted"] = static_cast<double>(counted);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.reads));
  if (pool) {
    pool->stop();
    pool->join_workers();
  }
}
BENCHMARK(run)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace svengine
}  // namespace galvorin

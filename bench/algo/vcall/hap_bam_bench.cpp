// Haplotype BAM throughput in records/s: the engines' shard writes (record heap,
// flushBefore, temporary BAMs) followed by the final merge with its index, the merge
// alone, and beside it `samtools merge --write-index` of the same shard files (its
// figure includes process start). Also feature-assembler regions/s on seeded regions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/feature_assembler.h"
#include "algo/vcall/hap_bam_writer.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

// Measures writing and merging of haplotype BAM files, with samtools as a peer, and the feature
// assembler on small regions. One fixture, built on first use, holds 8 * 400 * 60 = 192000 records
// in memory and the path of a temporary directory. writeShards replays those records through a
// writer into one file per shard, and the merge benchmarks then join the files in shard order. The
// assembler benchmark has its own static regions and doesn't touch the fixture.
constexpr int kShards = 8;
constexpr int kRegionsPerShard = 400;
constexpr int kReadsPerRegion = 60;

struct Fixture {
  std::string dir;
  std::unique_ptr<MergedBamHeader> merged;
  // Built from a pointer to merged, so it is declared after it and destroyed before it.
  std::unique_ptr<OutputBamHeader> out;
  // Per shard, per region: its start and records (owned).
  std::vector<std::vector<std::pair<int32_t, std::vector<BamRecordPtr>>>> shards;
  int64_t records = 0;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    char tmpl[] = "/tmp/galvorin-hapbam-bench-XXXXXX";
    x.dir = mkdtemp(tmpl);
    // The atexit handler can't capture, so the path is kept in a static. It is constructed before
    // the handler is registered, which means the handler runs before it is destroyed.
    static std::string removeAtExit = x.dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    x.merged = std::make_unique<MergedBamHeader>(std::vector<BAMHandle*>{}, nullptr);
    x.merged->contigs = {Contig{"chr1", 0, 100000000}};
    x.merged->readGroupLines = {"@RG\tID:g1\tSM:s1"};
    x.out = std::make_unique<OutputBamHeader>(x.merged.get());
    std::mt19937 rng(104);
    const std::string bases(120, 'A');
    const std::vector<uint8_t> quals(120, 30);
    const char zhBase[] = "ZHZ";
    // start runs on across shards instead of restarting, and grows by 200 to 399 per region. The
    // shards therefore cover ascending, separate ranges of the contig.
    int32_t start = 1000;
    x.shards.resize(kShards);
    for (int s = 0; s < kShards; ++s)
      for (int r = 0; r < kRegionsPerShard; ++r, start += 200 + int32_t(rng() % 200)) {
        const std::string zh = hapBamRegionTag(uint32_t(start), uint32_t(start + 150), 0);
        const std::string tag = zhBase + zh;
        std::vector<uint8_t> aux(tag.begin(), tag.end());
        // A BAM aux value of type Z ends with a null byte, which the copy from the string leaves
        // out.
        aux.push_back(0);
        std::vector<BamRecordPtr> recs;
        for (int k = 0; k < kReadsPerRegion; ++k) {
          BamRecordPtr rec(new bam1_t);
          const int32_t pos = start + int32_t(rng() % 100);
          const uint32_t cig = 100u << 4;
          const std::string name = "read" + std::to_string(x.records);
          bam_build_record(rec.get(), name.c_str(), int(name.size()), (rng() & 1) ? 0x10 : 0, 0, pos, pos + 100, 60,
                           1, &cig, -1, -1, 0, 100, bases.c_str(), quals.data(), int(aux.size()), aux.data());
          recs.push_back(std::move(rec));
          ++x.records;
        }
        x.shards[size_t(s)].emplace_back(start, std::move(recs));
      }
    return x;
  }();
  return f;
}

std::vector<std::string> writeShards(Fixture& f, HapBamWriter& final) {
  HapBamWriter copy(final);
  std::vector<std::string> paths;
  for (size_t s = 0; s < f.shards.size(); ++s) {
    paths.push_back(f.dir + "/shard" + std::to_string(s) + ".bam");
    copy.open(paths.back());
    for (const auto& [start, recs] : f.shards[s]) {
      // Records start within 99 bases of their region's start, and region starts are at least 200
      // apart. After a region at 1000 the next begins at 1200 or later, so the limit is 1100 or
      // more: past every earlier record and still before the new ones.
      copy.flushBefore(start - 100);
      // A clone is added so that the fixture keeps its own record for later iterations.
      for (const BamRecordPtr& r : recs) copy.add(bam_clone(r.get()));
    }
    copy.close();
  }
  return paths;
}

void BM_HapBamWriteAndMerge(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    HapBamWriter final(*f.merged, *f.out, {});
    const std::vector<std::string> paths = writeShards(f, final);
    final.open(f.dir + "/ours.bam");
    for (const std::string& p : paths) final.merge(p);
    final.close();
  }
  state.SetItemsProcessed(state.iterations() * f.records);
}
BENCHMARK(BM_HapBamWriteAndMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HapBamMerge(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Only the merge is to be timed, so the shards are written with the clock stopped.
    state.PauseTiming();
    HapBamWriter final(*f.merged, *f.out, {});
    const std::vector<std::string> paths = writeShards(f, final);
    state.ResumeTiming();
    final.open(f.dir + "/ours.bam");
    for (const std::string& p : paths) final.merge(p);
    final.close();
  }
  state.SetItemsProcessed(state.iterations() * f.records);
}
BENCHMARK(BM_HapBamMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSamtoolsMerge(benchmark::State& state) {
  if (std::system("command -v samtools >/dev/null 2>&1") != 0) {
    state.SkipWithError("samtools not found");
    return;
  }
  Fixture& f = fixture();
  HapBamWriter final(*f.merged, *f.out, {});
  const std::vector<std::string> paths = writeShards(f, final);
  // -f lets each iteration overwrite the peer.bam of the one before.
  std::string cmd = "samtools merge -f --write-index -o " + f.dir + "/peer.bam";
  for (const std::string& p : paths) cmd += " " + p;
  cmd += " 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("samtools merge failed");
      return;
    }
  state.SetItemsProcessed(state.iterations() * f.records);
}
// The merge runs in a child process, whose CPU time isn't charged to this thread, so wall time is
// what shows its cost.
BENCHMARK(BM_PeerSamtoolsMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seeded 300-base regions with two haplotypes (three SNVs and a deletion apart) and
// 60 reads of 100 bases each.
struct FgRegion {
  std::string ref;
  // Each Read points into bases, cigars and quals, so those three get their full size before the
  // first read is made; a later resize could leave the reads dangling.
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<std::string> bases;
  std::vector<uint32_t> cigars;
  std::vector<uint8_t> quals;
  std::vector<ReadClip> clips;
};

std::vector<FgRegion>& fgRegions() {
  static std::vector<FgRegion> regions = [] {
    std::mt19937 rng(131);
    std::vector<FgRegion> out(50);
    for (FgRegion& g : out) {
      g.ref.resize(300);
      for (char& c : g.ref) c = "ACGT"[rng() % 4];
      std::string alt = g.ref;
      for (int k : {120, 140, 160}) alt[size_t(k)] = alt[size_t(k)] == 'A' ? 'C' : 'A';
      g.quals.assign(100, 30);
      g.cigars.assign(60, 100u << 4);
      g.bases.resize(60);
      for (int i = 0; i < 60; ++i) {
        const int32_t pos = int32_t(rng() % 200);
        // Even reads copy the reference and odd ones the changed haplotype, 30 of each. pos stays
        // below 200, so 100 bases always fit in the 300.
        g.bases[size_t(i)] = (i % 2 ? alt : g.ref).substr(size_t(pos), 100);
        auto r = std::make_unique<Read>();
        r->name = "r";
        r->bases = g.bases[size_t(i)].data();
        r->quals = g.quals.data();
        r->length = 100;
        r->mapq = 60;
        // Index 0 of the region is position 1000: pos 50 gives a read from 1050 to 1150, inside
        // the 1000 to 1300 given to the assembler.
        r->pos = 1000 + pos;
        r->end = r->pos + 100;
        r->tid = 0;
        r->cigar = &g.cigars[size_t(i)];
        r->nCigar = 1;
        ReadClip c;
        c.read = r.get();
        c.soff = 0;
        c.eoff = 100;
        c.sloc = r->pos;
        c.eloc = r->end;
        g.clips.push_back(c);
        g.reads.push_back(std::move(r));
      }
    }
    return out;
  }();
  return regions;
}

void BM_FeatureAssemblerRegions(benchmark::State& state) {
  std::vector<FgRegion>& regions = fgRegions();
  FeatureParams p;
  const FeatureGraphAssembler fg(&p, 0);
  int64_t n = 0;
  for (auto _ : state) {
    for (FgRegion& g : regions) {
      const Haplotype ref = Haplotype::reference(g.ref.c_str(), GenomeLoc{1000, 1300, "chr1"});
      AssemblyResultSet result;
      fg.assemble(ref, g.clips, result);
      benchmark::DoNotOptimize(result.added().size());
      ++n;
    }
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_FeatureAssemblerRegions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin

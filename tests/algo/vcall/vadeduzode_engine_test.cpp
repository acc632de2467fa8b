// The Vadeduzode assembly task: which assemblers a region runs (assemble_mode, depth,
// given alleles), the given-allele haplotypes and events, the trimming into call and
// read regions, the assembly histograms, and a pooled task giving what an inline one
// gives. Which assembler ran is read from the call counts of their timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/vcall/vadeduzode.h"
#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace galvorin {
namespace {

// A 600-base contig; active region [200, 400), extended [100, 500).
struct TaskFixture {
  std::string ref;
  ReadGroupRecord rg;
  std::vector<std::unique_ptr<BAMRead>> owned;
  Vadeduzode::Param param;
  Vadeduzode::AssemblyHistograms histograms;

  TaskFixture() {
    unsigned seed = 321;
    for (int i = 0; i < 600; ++i) {
      seed = seed * 1664525u + 1013904223u;
      ref += "ACGT"[(seed >> 24) & 3];
    }
    rg.id = "r1";
    rg.sample = "s1";
    rg.sampleIndex = 0;
  }

  // 40 reads of 100 bases tiling [100, 500); with `snp`, every other read carries a
  // substitution at 300.
  void addReads(bool snp) {
    for (int i = 0; i < 40; ++i) {
      testing_reads::ReadSpec s;
      s.name = "read" + std::to_string(i);
      s.pos = 100 + (i * 300) / 40;
      s.cigar = "100M";
      s.bases = ref.substr(static_cast<size_t>(s.pos), 100);
      if (snp && i % 2 == 0 && s.pos <= 300 && s.pos + 100 > 300) {
        char& b = s.bases[static_cast<size_t>(300 - s.pos)];
        b = b == 'A' ? 'C' : 'A';
      }
      s.flag = i % 3 == 0 ? 0x10 : 0;
      s.quals.assign(100, 35);
      owned.push_back(testing_reads::makeRead(s, &rg));
    }
  }

  std::unique_ptr<Vadeduzode::AssemblyTask> task(Locus activeStart = 200, Locus activeEnd = 400) {
    auto t = std::make_unique<Vadeduzode::AssemblyTask>();
    t->activeRegion = Interval{"c1", activeStart, activeEnd};
    t->extendedRegion = Interval{"c1", 100, 500};
    t->refBases.assign(ref.begin() + 100, ref.begin() + 500);
    for (auto& r : owned) t->reads.push_back(r.get());
    makeReadClips(100, 500, 10, t->reads, t->clips, 0);
    linkMateClips(t->clips);
    t->activity.assign(400, 0.0);
    t->depth = 30;
    t->gvcfMode = 0;
    t->variantTypes = 3;
    t->param = &param;
    t->histograms = &histograms;
    return t;
  }
};

uint64_t calls(const char* timer) { return getTimerStats(timer)->calls.load(); }

struct Ran {
  bool local = false, feature = false;
};

Ran runCounted(Vadeduzode::AssemblyTask& t) {
  const uint64_t a = calls("assemble_region"), f = calls("fg_assemble");
  t.run();
  return Ran{calls("assemble_region") > a, calls("fg_assemble") > f};
}

bool hasRefHaplotype(const Vadeduzode::AssemblyTask& t) {
  for (const Haplotype* h : t.haplotypes)
    if (h->isRef) return true;
  return false;
}

TEST(VadeduzodeAssemblyTask, AnEmptyRegionRunsNothing) {
  TaskFixture f;
  f.addReads(true);
  auto t = f.task(300, 300);
  const Ran r = runCounted(*t);
  EXPECT_EQ(t->state, 1);
  EXPECT_TRUE(t->haplotypes.empty());
  EXPECT_FALSE(r.local);
  EXPECT_FALSE(r.feature);
}

TEST(VadeduzodeAssemblyTask, AssemblersByModeAndDepth) {
  struct Case {
    int mode;
    int depth;      // resample_depth is 100
    bool variant;   // reads carry a SNP (else the reference only)
    bool given;     // a given allele in the region
    bool local, feature;
    const char* what;
  };
  const std::vector<Case> cases = {
      {0, 30, true, false, true, false, "mode 0: read threading only"},
      {1, 30, true, false, true, false, "mode 1 below the resample depth: read threading"},
      {1, 100, true, false, false, true, "mode 1 at the resample depth: feature graph"},
      {2, 30, true, false, false, true, "mode 2: feature graph only"},
      {3, 30, true, false, true, true, "mode 3: both"},
      {4, 30, true, false, true, false, "mode 4 with a variant haplotype: read threading alone"},
      {4, 30, false, false, true, true, "mode 4 left with the reference alone: the feature graph too"},
      {4, 100, true, false, false, true, "mode 4 at the resample depth: feature graph only"},
      {5, 30, true, false, false, false, "an unknown mode: nothing"},
      {8, 30, true, false, true, false, "bit 8: the multi-k-mer assembler in mode 0"},
      {12, 30, false, false, true, true, "mode 4 with bit 8 keeps the fallback"},
      {2, 30, true, true, true, false, "given alleles: never the feature graph, whatever the mode"},
      {4, 30, false, true, true, false, "given alleles: no mode-4 fallback either"},
      {1, 100, true, true, true, false, "given alleles: the k-mer assembly even at the resample depth"},
  };
  for (const Case& c : cases) {
    TaskFixture f;
    f.param.assemble_mode = c.mode;
    f.param.resample_depth = 100;
    f.addReads(c.variant);
    auto t = f.task();
    t->depth = c.depth;
    if (c.given) t->addGivenAllele(250, f.ref.substr(250, 1), f.ref[250] == 'G' ? "T" : "G");
    const Ran r = runCounted(*t);
    EXPECT_EQ(r.local, c.local) << c.what;
    EXPECT_EQ(r.feature, c.feature) << c.what;
    EXPECT_EQ(t->state, 1) << c.what;
  }
}

TEST(VadeduzodeAssemblyTask, AssembledVariantTrimmedToCallAndReadRegions) {
  for (int mode : {0, 8}) {
    TaskFixture f;
    f.param.assemble_mode = mode;
    f.addReads(true);
    auto t = f.task();
    t->run();
    ASSERT_GE(t->haplotypes.size(), 2u) << "mode " << mode;
    EXPECT_TRUE(hasRefHaplotype(*t)) << "mode " << mode;
    // Only the SNP at 300: the call region is the SNP padded by 20 on each side; the
    // padding reaches no further, so the read region is that same span.
    EXPECT_STREQ(t->callRegion.contig, "c1");
    EXPECT_EQ(t->callRegion.start, 280u) << "mode " << mode;
    EXPECT_EQ(t->callRegion.end, 321u) << "mode " << mode;
    EXPECT_EQ(t->readRegion.start, 280u) << "mode " << mode;
    EXPECT_EQ(t->readRegion.end, 321u) << "mode " << mode;
    bool carrier = false;
    for (const Haplotype* h : t->haplotypes) {
      if (h->isRef) continue;
      ASSERT_EQ(h->loc.start, 280) << "mode " << mode;
      const std::string b(h->bases, h->len);
      const std::string r = f.ref.substr(280, b.size());
      carrier = carrier || (b.size() == r.size() && b[20] != r[20] && b.substr(0, 20) == r.substr(0, 20) &&
                            b.substr(21) == r.substr(21));
    }
    EXPECT_TRUE(carrier) << "no haplotype carries the SNP at 300, mode " << mode;
  }
}

TEST(VadeduzodeAssemblyTask, ReferenceOnlyReadsGiveNoHaplotypes) {
  TaskFixture f;
  f.param.assemble_mode = 0;
  f.addReads(false);
  auto t = f.task();
  t->run();
  EXPECT_TRUE(t->haplotypes.empty());
}

TEST(VadeduzodeAssemblyTask, GivenAllelesHaplotypesEventsAndTheWiderExtension) {
  TaskFixture f;
  f.param.assemble_mode = 0;
  f.addReads(false);  // no read shows the given alleles
  struct Case {
    Locus pos;
    std::string ref, alt;
    bool kept;
    Locus callStart, readStart, readEnd;
    int lengthChange;  // of the haplotype carrying it, against the trimmed reference (0: not checked)
    const char* what;
  };
  const std::string& R = f.ref;
  const std::vector<Case> cases = {
      // Insertion at 300: padding 150 from [300, 301), held to 300 beyond the region, so
      // the read region reaches 51 bases past the region (25 would stop it at [175, 425)).
      {300, R.substr(300, 1), R.substr(300, 1) + "TTG", true, 200, 149, 451, 3, "insertion"},
      {300, R.substr(300, 4), R.substr(300, 1), true, 200, 146, 454, -3, "deletion"},
      // A REF ending exactly at the extended end is kept (its event starts the call
      // region at 395 - 150); one base more and it is skipped.
      {395, R.substr(395, 105), R.substr(395, 1), true, 245, 145, 500, 0, "deletion to the extended end"},
      {395, std::string(R.substr(395, 105)) + "A", R.substr(395, 1), false, 0, 0, 0, 0,
       "a REF past the extended region gives neither haplotype nor event"},
  };
  for (const Case& c : cases) {
    auto t = f.task();
    t->addGivenAllele(c.pos, c.ref, c.alt);
    const Ran r = runCounted(*t);
    EXPECT_TRUE(r.local) << c.what;
    EXPECT_FALSE(r.feature) << c.what;
    if (!c.kept) {
      EXPECT_TRUE(t->haplotypes.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(t->haplotypes.empty()) << c.what;
    EXPECT_EQ(t->callRegion.start, c.callStart) << c.what;
    EXPECT_EQ(t->callRegion.end, 400u) << c.what;
    EXPECT_EQ(t->readRegion.start, c.readStart) << c.what;
    EXPECT_EQ(t->readRegion.end, c.readEnd) << c.what;
    const Haplotype* ref = nullptr;
    for (const Haplotype* h : t->haplotypes)
      if (h->isRef) ref = h;
    ASSERT_NE(ref, nullptr) << c.what;
    if (c.lengthChange == 0) continue;
    bool carrier = false;
    for (const Haplotype* h : t->haplotypes)
      carrier = carrier || static_cast<int64_t>(h->len) - static_cast<int64_t>(ref->len) == c.lengthChange;
    EXPECT_TRUE(carrier) << "no haplotype with the given allele: " << c.what;
  }
}

TEST(VadeduzodeAssemblyTask, GivenAlleleHaplotypeCigars) {
  struct Case {
    size_t head;
    int refLen, altLen;
    const char* want;
  };
  const std::vector<Case> cases = {
      {10, 3, 1, "11M2D287M"},  // ACG -> A at offset 10 of a 300-base window
      {10, 1, 4, "11M3I289M"},
      {10, 1, 1, "300M"},
      {0, 2, 1, "1M1D298M"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cigarText(givenAlleleCigar(c.head, c.refLen, c.altLen, 300)), c.want) << c.want;
}

TEST(VadeduzodeAssemblyTask, GivenAllelesKeepTheirBasesAndIndelMarks) {
  Vadeduzode::AssemblyTask t;
  {
    std::string ref = "AC", alt = "A";
    t.addGivenAllele(10, ref, alt);
    ref = "A";
    t.addGivenAllele(10, ref, "G");
    t.addGivenAllele(12, "T", "");
  }
  for (int i = 0; i < 100; ++i) t.addGivenAllele(20 + i, "C", "CA");  // storage must not move
  const auto& at10 = t.givenAlleles.at(10);
  ASSERT_EQ(at10.size(), 2u);
  EXPECT_EQ(std::string(at10[0].ref, at10[0].refLen), "AC");
  EXPECT_EQ(std::string(at10[0].alt, at10[0].altLen), "A");
  EXPECT_EQ(at10[0].padLen, Vadeduzode::VarAllele::kIndelMark);
  EXPECT_EQ(at10[0].hapIndex, -1);
  EXPECT_EQ(at10[1].padLen, 0);
  EXPECT_EQ(std::string(at10[1].alt, at10[1].altLen), "G");
  const Vadeduzode::VarAllele& refOnly = t.givenAlleles.at(12)[0];
  EXPECT_EQ(refOnly.altLen, 0);
  EXPECT_EQ(refOnly.padLen, 0);
  EXPECT_EQ(std::string(t.givenAlleles.at(20)[0].alt, 2), "CA");
  EXPECT_EQ(t.givenAlleles.at(20)[0].padLen, Vadeduzode::VarAllele::kIndelMark);
}

TEST(VadeduzodeAssemblyTask, HistogramsCountHaplotypesAndUnmatchedReads) {
  for (bool variant : {false, true}) {
    TaskFixture f;
    f.param.assemble_mode = 0;
    f.param.output_assemble_metric = true;
    f.addReads(variant);
    auto t = f.task();
    t->run();
    // Every read sequence lies in the reference or the variant haplotype.
    const size_t want = variant ? 2 : 1;
    for (size_t i = 0; i < f.histograms.bins[0].size(); ++i)
      EXPECT_EQ(f.histograms.bins[0][i], i == want ? 1 : 0) << "variant " << variant << " bin " << i;
    for (size_t i = 0; i < f.histograms.bins[1].size(); ++i)
      EXPECT_EQ(f.histograms.bins[1][i], i == 0 ? 1 : 0) << "variant " << variant << " bin " << i;
  }
  TaskFixture off;
  off.param.assemble_mode = 0;
  off.addReads(true);
  off.task()->run();
  for (int h = 0; h < 2; ++h)
    for (int64_t v : off.histograms.bins[h]) EXPECT_EQ(v, 0) << "counted without output_assemble_metric";
}

TEST(VadeduzodeAssemblyTask, APooledTaskGivesWhatAnInlineOneGives) {
  for (int mode : {0, 3, 8}) {
    TaskFixture f;
    f.param.assemble_mode = mode;
    f.addReads(true);
    auto inlineTask = f.task();
    inlineTask->run();
    thread_coop pool;
    pool.start_workers(3);
    std::vector<std::unique_ptr<Vadeduzode::AssemblyTask>> pooled;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 6; ++i) {
      pooled.push_back(f.task());
      Vadeduzode::AssemblyTask* t = pooled.back().get();
      t->future = submitTask(&pool, [t] { t->run(); });
    }
    for (auto& t : pooled) t->future.get();
    pool.stop();
    pool.join_workers();
    for (const auto& t : pooled) {
      EXPECT_EQ(t->state, 1);
      EXPECT_EQ(t->callRegion.start, inlineTask->callRegion.start) << "mode " << mode;
      EXPECT_EQ(t->callRegion.end, inlineTask->callRegion.end) << "mode " << mode;
      EXPECT_EQ(t->readRegion.start, inlineTask->readRegion.start) << "mode " << mode;
      EXPECT_EQ(t->readRegion.end, inlineTask->readRegion.end) << "mode " << mode;
      ASSERT_EQ(t->haplotypes.size(), inlineTask->haplotypes.size()) << "mode " << mode;
      for (size_t h = 0; h < t->haplotypes.size(); ++h) {
        const Haplotype& a = *t->haplotypes[h];
        const Haplotype& b = *inlineTask->haplotypes[h];
        EXPECT_EQ(std::string(a.bases, a.len), std::string(b.bases, b.len)) << "mode " << mode << " hap " << h;
        EXPECT_EQ(a.cigar, b.cigar) << "mode " << mode << " hap " << h;
        EXPECT_EQ(a.loc.start, b.loc.start);
        EXPECT_EQ(a.isRef, b.isRef);
      }
    }
  }
}

// An engine over the fixture's contig with a dbSNP file of three sites: 251 (in the
// active region), 291 (in the call region of the SNP at 300) and 331 (1-based).
struct EngineRun {
  testing_support::TempDir dir;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<ReadCache> cache;
  RunContext ctx, walker;
  Contig contig;
  Interval whole{"c1", 0, 600};
  std::unique_ptr<Vadeduzode> algo;
  std::unique_ptr<Algo::Engine> engine;

  // `samBody`: alignment lines over c1 for the input (none by default).
  explicit EngineRun(const std::string& ref, const std::string& samBody = "") {
    std::string fa = ">c1\n";
    for (size_t i = 0; i < ref.size(); i += 60) fa += ref.substr(i, 60) + "\n";
    const std::string refPath = dir.write("ref.fa", fa);
    bamtest::run("samtools faidx " + refPath);
    const std::string bam = bamtest::samToBam(
        dir, "in.bam", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@RG\tID:r1\tSM:s1\n" + samBody, true);
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=600>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int pos : {251, 291, 331})
      vcf += "c1\t" + std::to_string(pos) + "\trs" + std::to_string(pos) + "\t" + ref.substr(size_t(pos - 1), 1) + "\t" +
             (ref[size_t(pos - 1)] == 'A' ? "C" : "A") + "\t.\t.\t.\n";
    dir.write("known.vcf", vcf);
    bamtest::run("bgzip -f " + dir.file("known.vcf") + " && tabix -f -p vcf " + dir.file("known.vcf.gz"));
    reference = std::make_unique<FAHandle>(refPath.c_str());
    handle.reset(BAMHandle::open(bam, reference.get(), true));
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle.get()}, nullptr);
    ctx.reference = reference.get();
    ctx.cache = cache.get();
    std::vector<std::string> args = {"Vadeduzode", "--dbsnp", dir.file("known.vcf.gz"), dir.file("out.vcf")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 1;
    algo = std::make_unique<Vadeduzode>(&ctx, static_cast<int>(args.size()), argv.data());
    algo->prepare();
    contig = *cache->setContig("c1");
    walker = ctx;
    walker.contig = &contig;
    walker.shard.contig = "c1";
    walker.shard.end = 600;
    walker.shard.interval = &whole;
    engine.reset(algo->createEngine(&walker, 0));
    engine->beginShard();
  }
  Vadeduzode::Engine& vd() { return *static_cast<Vadeduzode::Engine*>(engine.get()); }
};

TEST(VadeduzodeCalcRegion, AssemblesInlineTakesTheReferenceAndFetchesDbsnpOfTheCallRegion) {
  TaskFixture f;
  f.param.assemble_mode = 0;
  f.addReads(true);
  EngineRun run(f.ref);
  auto t = f.task();
  run.vd().calcRegion(t.get());
  EXPECT_EQ(t->state, 2);
  ASSERT_FALSE(t->haplotypes.empty());
  EXPECT_EQ(t->callRegion.start, 280u);
  EXPECT_EQ(run.vd().refStart, 100u);
  EXPECT_EQ(run.vd().refEnd, 500u);
  ASSERT_EQ(run.vd().refWindow.size(), 400u);
  EXPECT_EQ(std::string(run.vd().refWindow.data(), 400), f.ref.substr(100, 400));
  // Only the known site inside the call region is fetched. The annotation pass
  // clears an entry once a record at or past its position is written.
  ASSERT_EQ(run.vd().dbsnpEvents.size(), 1u);
  if (const VCFCache::Event* ev = run.vd().dbsnpEvents[0]) {
    EXPECT_EQ(ev->start, 290);
    EXPECT_EQ(std::string(ev->idText(), 5), "rs291");
  }

  // A region left without haplotypes does not reach the dbSNP step: the list of the
  // previous region stays as it was.
  TaskFixture plain;
  plain.param.assemble_mode = 0;
  plain.addReads(false);
  auto u = plain.task();
  run.vd().calcRegion(u.get());
  EXPECT_EQ(u->state, 2);
  EXPECT_TRUE(u->haplotypes.empty());
  EXPECT_EQ(run.vd().dbsnpEvents.size(), 1u);
}

TEST(VadeduzodeCalcRegion, TaskStates) {
  TaskFixture f;
  f.addReads(true);
  EngineRun run(f.ref);
  auto empty = f.task(300, 300);
  run.vd().calcRegion(empty.get());
  EXPECT_EQ(empty->state, 2);
  EXPECT_TRUE(empty->haplotypes.empty());

  auto fresh = f.task();
  uint64_t before = calls("assemble_region");
  run.vd().calcRegion(fresh.get());
  EXPECT_EQ(fresh->state, 2);
  EXPECT_EQ(calls("assemble_region"), before + 1) << "a created task is assembled inline";

  auto assembled = f.task();
  assembled->run();
  before = calls("assemble_region");
  run.vd().calcRegion(assembled.get());
  EXPECT_EQ(assembled->state, 2);
  EXPECT_EQ(calls("assemble_region"), before) << "an assembled task is not assembled again";

  auto called = f.task();
  called->state = 2;
  try {
    run.vd().calcRegion(called.get());
    ADD_FAILURE() << "a task in state 2 was taken";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("task->state == 1"), std::string::npos) << e.what();
  }
}

using testing_support::waitUntil;

// The fixture's SNP reads as alignment lines, so that an engine run has regions to
// assemble.
std::string snpReadLines(const TaskFixture& f) {
  std::string sam;
  for (const auto& r : f.owned) {
    sam += std::string(r->name) + "\t" + std::to_string(r->flag) + "\tc1\t" + std::to_string(r->pos + 1) +
           "\t60\t100M\t*\t0\t0\t" + std::string(r->getBases(), 100) + "\t" + std::string(100, 'D') +
           "\tRG:Z:r1\n";
  }
  return sam;
}

// Assemblies run once in the thread pool's walkers or inline, never twice or not at
// all: the assembly counter of a whole shard is that of a run without a pool.
uint64_t assembliesOfAShard(EngineRun& run) {
  const uint64_t before = calls("assemble_region");
  run.cache->advance(0, 600);
  run.engine->process(0, 600);
  std::unique_ptr<Algo::Result> r(run.engine->endShard());
  EXPECT_NE(r, nullptr);
  return calls("assemble_region") - before;
}

// A pool whose threads are all asleep at a deeper level than the engine's: idle, so the
// engine queues its regions' assemblies, but no thread can take them. The engine takes
// each back and runs it itself instead of waiting, and the queued copies, run once the
// engine is gone, do nothing.
TEST(VadeduzodeEngine, QueuedAssembliesNoThreadStartedAreTakenBack) {
  TaskFixture f;
  f.addReads(true);
  const std::string sam = snpReadLines(f);
  uint64_t alone = 0;
  {
    EngineRun run(f.ref, sam);
    alone = assembliesOfAShard(run);
  }
  ASSERT_GT(alone, 0u) << "the fixture has no region to assemble";

  thread_coop pool;
  pool.start_workers(2);
  std::atomic<int> parked{0};
  std::vector<std::future<void>> parking;
  for (int i = 0; i < 2; ++i)
    parking.push_back(submitTask(&pool, [&] {
      parked++;
      pool.help(-1);  // at level 1 until the pool stops
    }));
  ASSERT_TRUE(waitUntil([&] { return parked == 2 && pool.sleeping() == 2; }));
  {
    EngineRun run(f.ref, sam);
    run.walker.pool = &pool;
    EXPECT_EQ(assembliesOfAShard(run), alone);
  }
  const uint64_t before = calls("assemble_region");
  int copies = 0;  // the queued copies of the tasks taken back, still waiting
  while (pool.help_one()) ++copies;
  EXPECT_GT(copies, 0) << "the engine queued nothing for the idle pool";
  EXPECT_EQ(calls("assemble_region"), before);
  pool.stop();
  pool.join_workers();
  for (auto& p : parking) p.get();
}

}  // namespace
}  // namespace galvorin

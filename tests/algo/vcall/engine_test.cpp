// The caller engine's GQ blocks and shard results, the genotype fields of a call and
// the annotation pass, on an engine whose records are captured instead of written.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algo/calling/annotation_context.h"
#include "algo/calling/vcalgo.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/reference/locus.h"
#include "readdata/vcf/gvcf_writer.h"
#include "support/error_text.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <filesystem>

namespace galvorin {
namespace {

class Host : public VariantCallAlgo {
 public:
  explicit Host(std::vector<std::string> names = {"S1"}, RunContext* context = nullptr)
      : VariantCallAlgo(context, "_Host") {
    samples = std::move(names);
    columnToSample.clear();
    sampleToColumn.clear();
    for (size_t i = 0; i < samples.size(); ++i) {
      columnToSample.push_back(static_cast<int>(i));
      sampleToColumn.push_back(static_cast<int>(i));
    }
    parseGQBands(gqBands, "1-60,60-99/10,99");
    emitMode = kEmitGVCF;
  }
  Algo::Engine* createEngine(RunContext*, int) override { return nullptr; }
};

// Keeps each written line.
class CaptureEngine : public VariantCallAlgo::Engine {
 public:
  using Engine::Engine;
  void process(Locus, Locus) override {}
  void writeRecord(VCFRecord& rec) override {
    std::string line;
    rec.format(line, *samples);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

struct Fixture {
  explicit Fixture(std::vector<std::string> names = {"S1"}) : host(std::move(names)) {
    contig.name = "chr1";
    contig.length = 1000;
    walker.contig = &contig;
    walker.shard.contig = "chr1";
    walker.shard.start = 0;
    walker.shard.end = 500;
    engine.reset(new CaptureEngine(&walker, &host));
    engine->beginShard();
  }
  Host host;
  Contig contig;
  RunContext walker;
  std::unique_ptr<CaptureEngine> engine;
};

// Reference sites [from, to) with one likelihood triple for all of them.
void addConstant(CaptureEngine& e, unsigned from, unsigned to, std::vector<double> gl, int depth = 7) {
  std::vector<char> ref(to - from, 'A');
  std::vector<int> dp(to - from, depth);
  std::vector<double> all;
  for (unsigned i = from; i < to; ++i) all.insert(all.end(), gl.begin(), gl.end());
  e.addRefSites(from, to, ref.data(), dp.data(), all.data(), static_cast<int>(gl.size()) - 1);
}

std::string field(const std::string& line, int column) {
  size_t at = 0;
  for (int i = 0; i < column; ++i) at = line.find('\t', at) + 1;
  return line.substr(at, line.find('\t', at) - at);
}

TEST(EngineGQBlocks, BandsCutBlocksAndTheFirstBlockIsHeldBack) {
  struct Case {
    std::vector<double> seconds;  // second-best likelihood per position (best 0)
    std::vector<std::pair<int, int>> bands;  // per block
    std::vector<std::pair<unsigned, unsigned>> extents;
  } cases[] = {
      {{-0.55, -0.75, -1.25}, {{5, 6}, {7, 8}, {12, 13}}, {{100, 101}, {101, 102}, {102, 103}}},
      {{-6.55, -6.85, -6.95}, {{60, 70}}, {{100, 103}}},
      {{-15.0}, {{99, INT_MAX}}, {{100, 101}}},
      {{0.0, -0.05}, {{0, 1}}, {{100, 102}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    CaptureEngine& e = *f.engine;
    unsigned pos = 100;
    for (double s : c.seconds) {
      addConstant(e, pos, pos + 1, {0, s, 2 * s});
      ++pos;
    }
    e.flushGQBlock();
    // The first block travels in the result; the later ones are written.
    ASSERT_EQ(e.lines.size() + 1, c.bands.size());
    EXPECT_EQ(e.firstBlock.lowGQ, c.bands[0].first);
    EXPECT_EQ(e.firstBlock.highGQ, c.bands[0].second);
    EXPECT_EQ(e.firstBlock.start, c.extents[0].first);
    EXPECT_EQ(e.firstBlock.end, c.extents[0].second);
    for (size_t b = 1; b < c.bands.size(); ++b) {
      const std::string& line = e.lines[b - 1];
      EXPECT_EQ(field(line, 1), std::to_string(c.extents[b].first + 1)) << line;
      EXPECT_EQ(field(line, 7), "END=" + std::to_string(c.extents[b].second)) << line;
      EXPECT_EQ(field(line, 4), "<NON_REF>");
    }
    EXPECT_EQ(e.block.start, pos);
    EXPECT_EQ(e.block.end, pos);
    EXPECT_EQ(e.block.lowGQ, -1);
  }
  // GQ 150 is capped to 99 within the block.
  Fixture f;
  addConstant(*f.engine, 10, 12, {0, -15, -30});
  EXPECT_EQ(f.engine->block.GQs, (std::vector<int32_t>{99, 99}));
  EXPECT_EQ(f.engine->block.minPL, (std::vector<int32_t>{0, 150, 300}));
}

TEST(EngineGQBlocks, OverlappingCallsAddOnlyNewPositions) {
  Fixture f;
  CaptureEngine& e = *f.engine;
  addConstant(e, 100, 200, {0, -2, -4});
  addConstant(e, 150, 250, {0, -2, -4});
  EXPECT_EQ(e.block.start, 100u);
  EXPECT_EQ(e.block.end, 250u);
  EXPECT_EQ(e.block.GQs.size(), 150u);
  addConstant(e, 120, 240, {0, -2, -4});  // already covered: nothing
  EXPECT_EQ(e.block.GQs.size(), 150u);
  addConstant(e, 300, 400, {0, -2, -4});
  EXPECT_EQ(e.firstBlock.start, 100u);
  EXPECT_EQ(e.firstBlock.end, 250u);
  EXPECT_EQ(e.block.start, 300u);
  EXPECT_EQ(e.block.end, 400u);
  EXPECT_TRUE(e.lines.empty());

  // After a variant record at 410..413 (start at its end, end at its position):
  e.flushGQBlock();
  e.block.start = 413;
  e.block.end = 410;
  addConstant(e, 405, 412, {0, -2, -4});  // all behind the record
  EXPECT_EQ(e.block.GQs.size(), 0u);
  addConstant(e, 411, 420, {0, -2, -4});
  EXPECT_EQ(e.block.start, 413u);
  EXPECT_EQ(e.block.end, 420u);
  EXPECT_EQ(e.block.GQs.size(), 7u);
  e.flushGQBlock();
  e.block.start = 430;
  e.block.end = 425;
  addConstant(e, 440, 450, {0, -2, -4});
  EXPECT_EQ(e.block.start, 440u);
  EXPECT_EQ(e.block.GQs.size(), 10u);
}

TEST(EngineGQBlocks, MinimumPLsRoundHalvesAwayFromZeroAndSkipInfinity) {
  Fixture f;
  CaptureEngine& e = *f.engine;
  std::vector<char> ref = {'A', 'C', 'G'};
  std::vector<int> dp = {3, 9, 4};
  std::vector<double> gl = {0, -0.25, -5.0, 0, -0.27, -INFINITY, 0, -0.29, -INFINITY};
  e.addRefSites(7, 10, ref.data(), dp.data(), gl.data(), 2);
  EXPECT_EQ(e.block.minPL, (std::vector<int32_t>{0, 3, 50}));
  EXPECT_EQ(e.block.DPs, (std::vector<int32_t>{3, 9, 4}));
  EXPECT_EQ(std::string(e.block.refBases.begin(), e.block.refBases.end()), "ACG");
}

TEST(EngineShardResult, ContigEndFlushesAndAnEmptyShardGivesAMarker) {
  struct Case {
    unsigned shardEnd;
    int blocks;  // GQ 20 over [100, 150), then GQ 40 over [150, 180)
    uint32_t headStart, headEnd, tailStart, tailEnd;
    size_t written;
    // Nothing stated, but records not written here (a region of the previous shard,
    // from 480) covered up to this position: the state after a record.
    uint32_t covered = 0;
  } cases[] = {
      {1000, 1, 100, 150, 150, 150, 0},  // contig end: the block is the first block
      {500, 1, 100, 100, 100, 150, 0},   // mid-contig: kept open, marker at its start
      {500, 0, 500, 500, 500, 500, 0},   // nothing at all: marker at the shard end
      {1000, 2, 100, 150, 180, 180, 1},  // contig end after a first block: into the file
      {500, 2, 100, 150, 150, 180, 0},   // mid-contig: the second block stays open
      // Covered past the shard end: the next shard's bases begin there, and a marker
      // at the shard end would cut the previous shard's last block short of it.
      {500, 0, 520, 520, 520, 520, 0, 520},
      {500, 0, 500, 500, 500, 500, 0, 490},  // covered to before the end: the shard end
  };
  for (const Case& c : cases) {
    Fixture f;
    f.walker.shard.end = c.shardEnd;
    if (c.blocks > 0) addConstant(*f.engine, 100, 150, {0, -2, -4});
    if (c.blocks > 1) addConstant(*f.engine, 150, 180, {0, -4, -8});
    if (c.covered) {
      f.engine->block.start = c.covered;
      f.engine->block.end = 480;
    }
    std::unique_ptr<Algo::Result> r(f.engine->endShard());
    auto* vr = dynamic_cast<VariantCallAlgo::Result*>(r.get());
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(vr->head.start, c.headStart) << c.shardEnd;
    EXPECT_EQ(vr->head.end, c.headEnd);
    EXPECT_EQ(vr->tail.start, c.tailStart);
    EXPECT_EQ(vr->tail.end, c.tailEnd);
    EXPECT_EQ(r->memoryEstimate(), 1024 + 16ull * ((c.headEnd - c.headStart) + (c.tailEnd - c.tailStart)));
    ASSERT_EQ(f.engine->lines.size(), c.written) << c.shardEnd;
    if (c.written) {
      EXPECT_EQ(field(f.engine->lines[0], 1), "151");
      EXPECT_EQ(field(f.engine->lines[0], 7), "END=180");
    }
  }
}

// ---------------------------------------------------------------- genotype fields

struct Call {
  Host host;
  std::vector<Allele> alts;
  Allele ref{"A", 1};
  std::vector<GenotypeLikelihoods> gls;
  VCFRecord record;
  AnnotationContext ctx;

  Call(std::vector<std::string> names, std::vector<Allele> a) : host(std::move(names)), alts(std::move(a)) {
    ctx.ref = &ref;
    ctx.alts = &alts;
    ctx.genotypeLikelihoods = &gls;
    ctx.samples = &host.samples;
    ctx.columnToSample = &host.columnToSample;
    ctx.sampleToColumn = &host.sampleToColumn;
    ctx.variantType = ref.variantType(alts);
  }
  void add(int ploidy, std::vector<double> gl) {
    GenotypeLikelihoods s;
    s.ploidy = ploidy;
    s.gl = std::move(gl);
    gls.push_back(s);
  }
  // FORMAT and sample columns.
  std::string columns() {
    ctx.fillGenotypes(record);
    record.chrom = "chr1";
    record.ref = ref;
    std::string line;
    record.format(line, host.samples);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t at = 0;
    for (int i = 0; i < 8; ++i) at = line.find('\t', at) + 1;
    return line.substr(at);
  }
};

TEST(GenotypeFields, GenotypeLikelihoodsAndQualityPerSample) {
  const Allele C("C", 1), G("G", 1);
  struct Case {
    std::vector<Allele> alts;
    bool dropFirst;
    std::vector<double> gl;
    std::string want;
  } cases[] = {
      {{C}, false, {-0.0, -1.0, -3.0}, "GT:GQ:PL\t0/0:10:0,10,30"},
      {{C}, false, {-2.0, -0.0, -2.0}, "GT:GQ:PL\t0/1:20:20,0,20"},
      {{C}, false, {0.0, 0.0, 0.0}, "GT\t./."},
      {{C}, false, {-1.0, -1.0, -1.0}, "GT:GQ:PL\t0/0:0:0,0,0"},
      {{C}, false, {-20.0, 0.0, -15.0}, "GT:GQ:PL\t0/1:99:200,0,150"},
      {{C}, false, {-0.04, -0.05, -0.15}, "GT:GQ:PL\t0/0:1:0,1,2"},  // halves away from zero
      // ALT 1 dropped: 0/0, 0/2, 2/2 of the full order, written for the kept alleles.
      {{C, G}, true, {-3, -9, -9, 0, -9, -5}, "GT:GQ:PL\t0/1:30:30,0,50"},
      {{C, G}, false, {-3, -9, -9, 0, -9, -5}, "GT:GQ:PL\t0/2:30:30,90,90,0,90,50"},
      {{Allele("A", 1)}, false, {-0.0, -1.0, -3.0}, "GT\t0/0"},  // no ALT differs from REF
      // A genotype no read can carry (an ALT without haplotype support): PL saturates.
      {{C}, false, {0.0, -7.5, -INFINITY}, "GT:GQ:PL\t0/0:75:0,75,1000000"},
      {{C}, false, {-INFINITY, 0.0, -INFINITY}, "GT:GQ:PL\t0/1:99:1000000,0,1000000"},
  };
  for (const Case& c : cases) {
    Call call({"S1"}, c.alts);
    if (c.dropFirst) call.alts[0].length = 0;
    call.ctx.variantType = call.ref.variantType(call.alts);
    call.add(2, c.gl);
    EXPECT_EQ(call.columns(), c.want) << c.want;
  }
}

TEST(GenotypeFields, UninformativeSamplesBecomeNoCallsAndGQStatisticsStayUncapped) {
  Call call({"S1", "S2", "S3", "S4"}, {Allele("C", 1)});
  call.add(2, {-20, 0, -15});  // GQ 150
  call.add(2, {0, 0, 0});      // no evidence
  call.add(2, {});             // no data
  call.add(2, {0, -1, -3});    // GQ 10
  EXPECT_EQ(call.columns(), "GT:GQ:PL\t0/1:99:200,0,150\t./.\t./.\t0/0:10:0,10,30");
  EXPECT_TRUE(call.gls[1].gl.empty()) << "the annotators see it as not called";
  EXPECT_TRUE(call.ctx.calledGenotypes[1].empty());
  EXPECT_EQ(call.ctx.calledGenotypes[0], (std::vector<int>{1, 1}));
  EXPECT_DOUBLE_EQ(call.ctx.gqMean, 80);
  EXPECT_NEAR(call.ctx.gqStdDev, std::sqrt((150.0 * 150 + 100 - 160.0 * 80) / 1), 1e-9);

  Call one({"S1"}, {Allele("C", 1)});
  one.add(2, {0, -1, -3});
  one.columns();
  EXPECT_DOUBLE_EQ(one.ctx.gqMean, 10);
  EXPECT_TRUE(std::isnan(one.ctx.gqStdDev));
  Call none({"S1"}, {Allele("C", 1)});
  none.add(2, {});
  none.columns();
  EXPECT_TRUE(std::isnan(none.ctx.gqMean));
  EXPECT_TRUE(std::isnan(none.ctx.gqStdDev));
}

TEST(GenotypeFields, ManyGenotypesGetPLOnlyForDiploidsWithReads) {
  // 13 ALTs: 105 diploid genotypes; 7 ALTs at ploidy 4: 330.
  std::vector<Allele> alts(13, Allele("C", 1));
  for (bool withReads : {false, true}) {
    for (int ploidy : {2, 4}) {
      const int nAlts = ploidy == 2 ? 13 : 7;
      Call call({"S1"}, std::vector<Allele>(alts.begin(), alts.begin() + nAlts));
      std::vector<ReadClip> none;
      if (withReads) call.ctx.reads = &none;
      std::vector<double> gl(GenotypeIndex::count(nAlts, ploidy), -5.0);
      gl[1] = 0;
      call.add(ploidy, gl);
      std::string cols = call.columns();
      const bool pl = withReads && ploidy == 2;
      EXPECT_EQ(cols.find("PL") != std::string::npos, pl) << ploidy << " " << withReads << " " << cols.substr(0, 40);
      EXPECT_NE(cols.find("GQ"), std::string::npos);
    }
  }
}

TEST(GenotypeFields, ReadEntriesGiveADAndDPAndJointGenotypingRephases) {
  ReadGroupRecord rg;
  rg.sampleIndex = 0;
  Read r1, r2, r3, other;
  for (Read* r : {&r1, &r2, &r3}) r->readGroup = &rg;
  ReadGroupRecord rg2;
  rg2.sampleIndex = 1;
  other.readGroup = &rg2;
  std::vector<ReadClip> entries(4);
  entries[0].read = &r1;
  entries[1].read = &r2;
  entries[2].read = &r3;
  entries[3].read = &other;
  // REF, ALT per read: ALT by 0.25; ALT by exactly 0.2 (not counted); REF by 3.
  std::vector<double> rows = {-0.25, 0, -0.2, 0, 0, -3, -5, 0};
  Call call({"S1"}, {Allele("C", 1)});
  call.ctx.reads = &entries;
  call.ctx.readLikelihoods = rows.data();
  call.add(2, {-2, 0, -2});
  EXPECT_EQ(call.columns(), "GT:AD:DP:GQ:PL\t0/1:1,1:2:20:20,0,20");

  // Joint genotyping: a sample called 1/1 that carried 0|1 is phased 1|1; 0/1 keeps it.
  struct Case {
    std::vector<double> gl;
    std::string pgt;
  } cases[] = {{{-3, -2, 0}, "1|1"}, {{-3, 0, -2}, "0|1"}};
  for (const Case& c : cases) {
    Call joint({"S1"}, {Allele("C", 1)});
    joint.record.addFormat("S1", "PGT", "%s", "0|1");
    joint.add(2, c.gl);
    joint.columns();
    EXPECT_EQ(joint.record.getFormat("S1", "PGT"), std::vector<std::string>{c.pgt});
    EXPECT_TRUE(joint.record.getFormat("S1", "AD").empty());
    EXPECT_TRUE(joint.record.getFormat("S1", "DP").empty());
  }
}

TEST(GenotypeFields, PileupReadsGiveADAndDPByTheirBaseAtThePosition) {
  using testing_reads::makeRead;
  using testing_reads::ReadSpec;
  ReadGroupRecord mine, theirs;
  mine.sampleIndex = 0;
  theirs.sampleIndex = 1;
  // The call is at 104 (0-based); reads start at 100 unless said otherwise.
  struct R {
    std::string bases, cigar;
    int32_t pos;
    const ReadGroupRecord* rg;
  } specs[] = {
      {"ACGTCACGTA", "10M", 100, &mine},      // C: ALT
      {"ACGTAACGTA", "10M", 100, &mine},      // A: REF
      {"ACGTNACGTA", "10M", 100, &mine},      // N: nothing
      {"ACGTACGTA", "4M1D5M", 100, &mine},    // deletion at 104: nothing
      {"ACGTGACGTA", "10M", 100, &mine},      // G: no allele, but depth
      {"ACGTCACGTA", "10M", 100, &theirs},    // another sample
      {"CCCCC", "5M", 99, &mine},             // ends at 104: not over the position
      {"CACGT", "5M", 104, &mine},            // starts at it: C
      {"AAAAA", "5M", 105, &mine},            // starts after it: the walk ends
  };
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> pileup;
  for (const R& r : specs) {
    ReadSpec spec;
    spec.pos = r.pos;
    spec.cigar = r.cigar;
    spec.bases = r.bases;
    owned.push_back(makeRead(spec, r.rg));
    pileup.push_back(owned.back().get());
  }
  Call call({"S1"}, {Allele("C", 1)});
  call.ctx.pos = 104;
  call.ctx.pileup = &pileup;
  call.add(2, {-2, 0, -2});
  EXPECT_EQ(call.columns(), "GT:AD:DP:GQ:PL\t0/1:1,2:4:20:20,0,20");
}

TEST(EngineShardFiles, MadeInAPrivateDirectoryBesideTheOutputOrInTheJobDirectory) {
  for (bool jobDir : {false, true}) {
    testing_support::TempDir dir;
    RunContext driver;
    const std::string job = dir.file("job");
    if (jobDir) {
      std::filesystem::create_directories(job);
      driver.temp_dir = job;
    }
    Host host({"S1"}, &driver);
    host.emitMode = kEmitVariant;
    host.outputPath = dir.file("calls.vcf");
    host.prepare();
    const std::string shardDir = host.shardDirectory();
    if (jobDir) {
      EXPECT_EQ(shardDir, job);
    } else {
      EXPECT_EQ(std::filesystem::path(shardDir).parent_path(), std::filesystem::path(dir.path()));
      struct stat st;
      ASSERT_EQ(stat(shardDir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    Contig contig;
    contig.name = "chr1";
    contig.length = 1000;
    RunContext walker;
    walker.contig = &contig;
    walker.shard.contig = "chr1";
    walker.shard.end = 1000;
    std::vector<std::string> paths;
    {
      CaptureEngine engine(&walker, &host);
      VCFRecord rec;
      rec.chrom = "chr1";
      rec.ref = Allele("A", 1);
      rec.alts.push_back(Allele("C", 1));
      auto shardFiles = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(shardDir))
          n += e.path().filename().string().rfind("calls.vcf_", 0) == 0;
        return n;
      };
      for (int seq : {3, 4, 5}) {
        walker.shard.seq = seq;
        engine.beginShard();
        // A shard makes its file at its first line; shard 4 writes none and makes none.
        EXPECT_EQ(engine.tempPath, "");
        if (seq != 4) {
          rec.pos = 10 * seq;
          rec.end = rec.pos + 1;
          engine.VariantCallAlgo::Engine::writeRecord(rec);
          paths.push_back(engine.tempPath);
          EXPECT_EQ(std::filesystem::path(engine.tempPath).parent_path(), std::filesystem::path(shardDir));
          EXPECT_NE(engine.tempPath.find("calls.vcf_" + std::to_string(seq) + "_"), std::string::npos)
              << engine.tempPath;
          EXPECT_TRUE(std::filesystem::exists(engine.tempPath));
        }
        EXPECT_EQ(shardFiles(), seq != 4 ? 1u : 0u) << seq;
        host.merge(walker.shard, engine.endShard(), 0);
        EXPECT_EQ(shardFiles(), 0u) << seq;
      }
    }
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    host.finish();
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    std::set<std::string> want = {"calls.vcf", "calls.vcf.idx"};
    if (jobDir) want.insert("job");
    EXPECT_EQ(left, want);
  }
}

TEST(EngineShardFiles, AWriteErrorOnTheTemporaryFileStopsTheRun) {
  Fixture f;
  GenomeIndex::Param p;
  p.format = "vcf";
  testing_support::TempDir dir;
  GVCFWriter main("_Host", p);
  main.open(dir.file("out.vcf").c_str());
  CaptureEngine& e = *f.engine;
  e.writer = main.clone();
  e.writer->open("/dev/full");
  e.tempPath = "/dev/full";  // the shard's file, opened here rather than at its first line
  e.writer->beginContig("chr1");
  VCFRecord rec;
  rec.chrom = "chr1";
  rec.ref = Allele("A", 1);
  rec.alts.push_back(Allele("C", 1));
  rec.end = 1;
  std::string err = "(no error)";
  fflush(stderr);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200000 && err == "(no error)"; ++i) {
    rec.pos = i;
    rec.end = i + 1;
    err = testing_support::errorOf([&] { e.VariantCallAlgo::Engine::writeRecord(rec); });
  }
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "_Host: failed to write to temp file");
  EXPECT_NE(printed.find(e.tempPath), std::string::npos) << printed;
  delete e.writer;
  e.writer = nullptr;
}

// ---------------------------------------------------------------- annotation pass

// Appends its name to INFO _ORDER and records what it saw of the call.
class OrderAnnotator : public Annotator {
 public:
  OrderAnnotator(const char* name, bool gvcf) : Annotator(nullptr, gvcf), name_(name) {}
  void annotate(VCFRecord& record, AnnotationContext& ctx) override {
    record.infoMap["_ORDER"].push_back(name_);
    seenAlts = ctx.alts->size();
    called = 0;
    for (const auto& s : *ctx.genotypeLikelihoods) called += !s.gl.empty();
  }
  std::string name_;
  size_t seenAlts = 0;
  int called = 0;
};

struct Pass : Fixture {
  Pass() {
    engine->callConf = 30;
    engine->refStart = 0;
    engine->refEnd = 500;
    engine->refWindow.assign(500, 'G');
    engine->refWindow[111] = 'T';
  }
  std::string call(uint32_t pos, const char* refText, std::vector<Allele> alts, double qual,
                   std::vector<double> gl = {-5, 0, -5}) {
    Allele ref(refText, static_cast<int32_t>(std::strlen(refText)));
    std::vector<GenotypeLikelihoods> gls(1);
    gls[0].gl = std::move(gl);
    AnnotationContext::annotate(*engine, pos, &ref, alts, gls, nullptr, qual, nullptr, nullptr);
    return engine->lines.back();
  }
};

TEST(AnnotationPass, SiteFieldsAnnotatorsInOrderAndLowQual) {
  Pass p;
  OrderAnnotator first("first", true), second("second", true);
  p.host.annotators = {&first, &second};
  TimerStats* timer = getTimerStats("annotate");
  const uint64_t before = timer->calls.load();
  std::vector<Allele> alts = {Allele("C", 1), Allele("T", 1)};
  alts[0].length = 0;
  std::string line = p.call(49, "A", alts, 29.99, {-5, -5, -5, 0, -5, -5});
  EXPECT_EQ(line.substr(0, line.find("\tGT")), "chr1\t50\t.\tA\tT\t29.99\tLowQual\t_ORDER=first,second");
  EXPECT_EQ(first.seenAlts, 2u) << "annotators see dropped ALTs";
  EXPECT_EQ(timer->calls.load(), before + 1);
  p.host.annotators.clear();
  EXPECT_EQ(field(p.call(60, "A", {Allele("C", 1)}, 30), 6), ".");
  EXPECT_EQ(field(p.call(70, "A", {Allele("C", 1)}, NAN), 6), ".");
  EXPECT_EQ(field(p.call(80, "A", {Allele("C", 1)}, NAN), 5), ".");
  line = p.call(90, "A", {Allele("C.", 2)}, 50);
  EXPECT_EQ(field(line, 7), "SVTYPE=BND");
  // Every ALT dropped (a reference call): no ALT in the record, all of them for the
  // annotators.
  p.host.annotators = {&first};
  std::vector<Allele> none = {Allele("C", 1), Allele("G", 1)};
  none[0].length = none[1].length = 0;
  line = p.call(95, "A", none, 45, {0, -5, -9, -5, -9, -9});
  EXPECT_EQ(field(line, 4), ".");
  EXPECT_EQ(first.seenAlts, 2u);
  EXPECT_EQ(field(line, 9), "0/0");
  p.host.annotators.clear();  // the host would delete them
}

TEST(AnnotationPass, KnownSitesGiveTheIdWhereRefAndAnAltMatch) {
  std::vector<std::string> texts = {
      "chr1\t90\trs0\tA\tC\t.\t.\t.",     // before the calls: dropped from the list
      "chr1\t101\trsAC\tAC\tC\t.\t.\t.",  // REF AC: no match for REF A
      "chr1\t101\trsG\tA\tG\t.\t.\t.",    // REF matches, ALT does not
      "chr1\t101\trs1;rs9\tA\tC,T\t.\t.\t.",
      "chr1\t101\trs2\tA\tT\t.\t.\t.",    // a match too, but the walk has ended
      "chr1\t121\trsD\tA\t<*:DEL>\t.\t.\t.",
  };
  std::vector<std::vector<char>> buffers;
  std::vector<VCFCache::Event> events(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    buffers.emplace_back(texts[i].begin(), texts[i].end());
    buffers.back().push_back('\0');
    ASSERT_EQ(events[i].parse(buffers.back().data()), 0);
  }
  Pass p;
  for (auto& e : events) p.engine->dbsnpEvents.push_back(&e);
  std::string line = p.call(100, "A", {Allele("T", 1)}, 50);
  EXPECT_EQ(field(line, 2), "rs1;rs9");
  EXPECT_EQ(field(line, 7), "DB");
  EXPECT_EQ(p.engine->dbsnpEvents[0], nullptr);
  line = p.call(100, "A", {Allele("G", 1), Allele("C", 1)}, 50);
  EXPECT_EQ(field(line, 2), "rsG");
  line = p.call(100, "A", {Allele("A", 1)}, 50);
  EXPECT_EQ(field(line, 2), ".");
  line = p.call(120, "A", {Allele(Allele::lookupSymbolic("<*:DEL>", 7), 1)}, 50);
  EXPECT_EQ(field(line, 2), "rsD");
  EXPECT_EQ(field(line, 4), "<*:DEL>");
}

TEST(AnnotationPass, GQBlocksAreHandedOverAroundACall) {
  Pass p;
  CaptureEngine& e = *p.engine;
  // A call before any block: it marks the shard's first block at its position.
  p.call(5, "A", {Allele("C", 1)}, 50);
  EXPECT_EQ(e.firstBlock.start, 5u);
  EXPECT_EQ(e.firstBlock.end, 5u);
  addConstant(e, 6, 110, {0, -2, -4});
  p.call(110, "A", {Allele("C", 1)}, 50);
  // The open block was written before the call, and is left empty behind it.
  ASSERT_EQ(e.lines.size(), 3u);
  EXPECT_EQ(field(e.lines[1], 1), "7");
  EXPECT_EQ(field(e.lines[1], 7), "END=110");
  EXPECT_EQ(field(e.lines[2], 1), "111");
  EXPECT_EQ(e.block.start, 111u);
  EXPECT_EQ(e.block.end, 110u);
  EXPECT_EQ(std::string(e.block.refBases.begin(), e.block.refBases.end()), "T");
  // A deletion's positions are not added again.
  p.call(120, "AGG", {Allele("A", 1)}, 50);
  addConstant(e, 121, 130, {0, -2, -4});
  EXPECT_EQ(e.block.start, 123u);
  p.engine->refEnd = 200;
  p.call(198, "AGG", {Allele("A", 1)}, 50);
  EXPECT_EQ(std::string(e.block.refBases.begin(), e.block.refBases.end()), ".");
}

}  // namespace
}  // namespace galvorin

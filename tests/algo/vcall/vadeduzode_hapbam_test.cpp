// The Vadeduzode haplotype BAM records: the mapping quality rule (with its clamp to
// 0-254), and one region's records written by an engine, joined into the final file by
// the algorithm and read back with samtools: HAPLOTYPE records, ZH and ZR tags, MAPQ
// per likelihood row, and the start check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// Both constants are NaN, so an ordinary comparison cannot tell them apart and the sign bit alone
// carries the meaning. A row that starts with kPoor is expected to give 0, a row of kUnused the
// read's own quality.
const double kPoor = std::numeric_limits<double>::quiet_NaN();    // sign bit clear
const double kUnused = -std::numeric_limits<double>::quiet_NaN();  // sign bit set

TEST(VadeduzodeHapBam, MappingQualityFromTheLikelihoodRow) {
  struct Case {
    std::vector<double> row;
    int readMapq, want;
    const char* what;
  };
  // The quality is ten times the gap between the two best values, as a whole number: -1.96 minus
  // -5.0 is 3.04 and gives 30. In {-4, -1, -2} the best comes before the runner-up; a scan that
  // set the second value only when a new best appears would keep -4 and give 30 instead of 10.
  const std::vector<Case> cases = {
      {{-5.0, -1.96}, 37, 30, "best 3.04 above the second: 30"},
      {{-1.96, -5.0}, 37, 30, "the order of the haplotypes does not matter"},
      {{-4.0, -1.0, -2.0}, 37, 10, "a value below the best but above the second becomes the second"},
      {{-1.0, -1.0}, 37, 0, "a tie: 0"},
      {{kPoor, -1.0}, 37, 0, "a poorly modelled read: 0"},
      {{kUnused, kUnused}, 37, 37, "a read not used keeps its own"},
      {{0.0, -25.4}, 37, 254, "254 still fits"},
      {{0.0, -25.5}, 37, 254, "255 would mean unavailable: held to 254"},
      {{0.0, -300.0}, 37, 254, "far above the field: 254, not a wrapped byte"},
      {{-2.0}, 37, 254, "one haplotype: no finite second value"},
      {{0.0, -INFINITY}, 37, 254, "an impossible second haplotype"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hapBamMappingQuality(c.row.data(), c.row.size(), c.readMapq), c.want) << c.what;
}

// A reference, an input BAM for the run context, and an algorithm with bam_output.
struct HapBamRun {
  // Members are destroyed in reverse order, so the engine goes before its algorithm, both go
  // before the cache, handle and reference they were built on, and the directory goes last. The
  // contexts hold pointers to other members, so a HapBamRun has to stay where it was constructed.
  TempDir dir;
  std::string seq, refPath, bamPath, hapPath;
  std::unique_ptr<FAHandle> reference;
  std::unique_ptr<BAMHandle> handle;
  std::unique_ptr<ReadCache> cache;
  RunContext ctx, walker;
  Contig contig;
  Interval whole{"c1", 0, 1000};
  std::unique_ptr<Vadeduzode> algo;
  std::unique_ptr<Algo::Engine> engine;
  ReadGroupRecord rg;
  std::vector<std::unique_ptr<Read>> reads;

  // Leaves the engine inside an open shard, so a test can write records at once. The input BAM has
  // a header and no reads; the reads come from clip().
  HapBamRun() {
    unsigned s = 5;
    for (int i = 0; i < 1000; ++i) {
      // The multiplication wraps at 32 bits and gives the same contig on each run. Bits 24 and 25
      // pick the base because the low bits of such a generator repeat after a few steps.
      s = s * 1664525u + 1013904223u;
      seq += "ACGT"[(s >> 24) & 3];
    }
    std::string fa = ">c1\n";
    // samtools faidx needs equal line lengths apart from the last line: 1000 bases make 16 lines
    // of 60 and one of 40.
    for (int i = 0; i < 1000; i += 60) fa += seq.substr(static_cast<size_t>(i), 60) + "\n";
    refPath = dir.write("ref.fa", fa);
    bamtest::run("samtools faidx " + refPath);
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:r1\tSM:s1\n";
    bamPath = bamtest::samToBam(dir, "in.bam", sam, true);
    hapPath = dir.file("hap.bam");
    reference = std::make_unique<FAHandle>(refPath.c_str());
    handle.reset(BAMHandle::open(bamPath, reference.get(), true));
    cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle.get()}, nullptr);
    ctx.reference = reference.get();
    ctx.cache = cache.get();
    std::vector<std::string> args = {"Vadeduzode", "--bam_output", hapPath, dir.file("out.vcf")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // getopt keeps its position in a global, and several tests in this process parse options, so
    // the scan has to start again at the first argument.
    optind = 1;
    algo = std::make_unique<Vadeduzode>(&ctx, static_cast<int>(args.size()), argv.data());
    algo->prepare();
    contig = *cache->setContig("c1");
    // The copy is taken after ctx has its reference and cache; the shard fields below are set on
    // the walker alone.
    walker = ctx;
    walker.contig = &contig;
    walker.shard.contig = "c1";
    walker.shard.end = 1000;
    walker.shard.interval = &whole;
    engine.reset(algo->createEngine(&walker, 0));
    engine->beginShard();
    rg.id = "r1";
    rg.sample = "s1";
    rg.sampleIndex = 0;
  }

  Vadeduzode::Engine& vd() { return *static_cast<Vadeduzode::Engine*>(engine.get()); }

  // A 50-base read of the reference at pos, as a clip; realigned to hapIndex >= 0 with
  // a 50M alignment at the same place.
  ReadClip clip(const std::string& name, int32_t pos, int hapIndex, uint8_t mapq) {
    testing_reads::ReadSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = "50M";
    s.mapq = mapq;
    s.bases = seq.substr(static_cast<size_t>(pos), 50);
    reads.push_back(testing_reads::makeRead(s, &rg));
    ReadClip c;
    c.read = reads.back().get();
    c.soff = 0;
    c.eoff = 50;
    c.sloc = static_cast<Locus>(pos);
    c.eloc = static_cast<Locus>(pos + 50);
    if (hapIndex < 0) return c;
    // The realigned read is built from the clip while c.read still points to the original, and
    // only then does the clip switch over. Both objects stay in `reads`; growing the vector moves
    // the owning pointers, not the reads. 50u << 4 is the BAM form of 50M: the length above the
    // four operation bits, with M being 0.
    auto rr = std::make_unique<RealignedRead>(c, static_cast<Locus>(pos), std::vector<uint32_t>{50u << 4}, hapIndex,
                                              true);
    c.read = rr.get();
    reads.push_back(std::move(rr));
    return c;
  }

  // The shard's result has to be merged before the algorithm finishes; the tests open the BAM at
  // hapPath only after this.
  void finish() {
    Algo::Result* r = engine->endShard();
    algo->merge(walker.shard, r, 0);
    algo->finish();
  }
};

struct SamRecord {
  std::string name;
  int pos = 0, mapq = 0;
  std::map<std::string, std::string> tags;
};

std::vector<SamRecord> view(const std::string& path) {
  std::vector<SamRecord> out;
  for (const std::string& line : bamtest::lines(bamtest::run("samtools view " + path))) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    SamRecord r;
    r.name = f[0];
    r.pos = std::stoi(f[3]);
    r.mapq = std::stoi(f[4]);
    // A SAM line has 11 fixed columns and the tags follow. "ZH:Z:A100_300_H0" is stored under "ZH"
    // as "A100_300_H0", the five characters "ZH:Z:" being cut off.
    for (size_t i = 11; i < f.size(); ++i) r.tags[f[i].substr(0, 2)] = f[i].substr(5);
    out.push_back(r);
  }
  return out;
}

TEST(VadeduzodeHapBam, RegionRecordsTagsAndMappingQualities) {
  HapBamRun run;
  const GenomeLoc loc{100, 300, "c1"};
  const std::string refBases = run.seq.substr(100, 200);
  std::string altBases = refBases;
  // Base 100 of the haplotype is reference position 200. Choosing by the base already there makes
  // sure that the two haplotypes differ.
  altBases[100] = altBases[100] == 'A' ? 'C' : 'A';
  Haplotype ref(refBases.data(), refBases.size(), loc, true, 0.0, Cigar{cigarElem(200, kCigarM)});
  Haplotype alt(altBases.data(), altBases.size(), loc, false, 0.0, Cigar{cigarElem(200, kCigarM)});
  const std::vector<const Haplotype*> haps = {&ref, &alt};
  std::vector<ReadClip> clips = {
      run.clip("best3", 150, 1, 50),       // realigned to haplotype 1, gap 3.04
      run.clip("poor", 160, 0, 50),        // poorly modelled
      run.clip("unused", 170, -1, 37),     // not realigned, not used: keeps 37
      run.clip("clamped", 180, 1, 50),     // gap far beyond the field
  };
  // One row of two haplotype values per clip, in the order of `clips`. The last row has a gap of
  // 100, which would be 1000 and is held to 254.
  const std::vector<double> rows = {-5.0, -1.96, kPoor, -1.0, kUnused, kUnused, -100.0, 0.0};
  // The interval passed here is 200 to 250, yet the tags below read A100_300: their numbers come
  // from the haplotypes' location.
  run.vd().writeHapBamRecords(Interval{"c1", 200, 250}, haps, clips, rows, 2);
  run.finish();

  EXPECT_EQ(bamtest::run("samtools quickcheck " + run.hapPath + " && echo ok"), "ok\n");
  // Indexing fails on a BAM that is not in coordinate order, so this also checks the order of the
  // joined records.
  EXPECT_EQ(bamtest::run("samtools index -o " + run.dir.file("again.bai") + " " + run.hapPath + " && echo ok"),
            "ok\n");
  EXPECT_TRUE(std::filesystem::exists(run.hapPath + ".bai"));
  const std::string header = bamtest::run("samtools view -H " + run.hapPath);
  EXPECT_NE(header.find("@RG\tID:r1\tSM:s1"), std::string::npos) << header;
  EXPECT_NE(header.find("@PG\tID:galvorin-Vadeduzode"), std::string::npos) << header;

  const std::vector<SamRecord> recs = view(run.hapPath);
  // Two haplotype records and four read records.
  ASSERT_EQ(recs.size(), 6u);
  const std::regex zhForm("^A[0-9]+_[0-9]+_H-?[0-9]+$"), zrForm("^A[0-9]+_[0-9]+_H-?[0-9]+_R[0-9]+$");
  std::map<std::string, int> haplotypeRecords;
  std::map<std::string, SamRecord> byName;
  for (const SamRecord& r : recs) {
    ASSERT_TRUE(r.tags.count("ZH")) << r.name;
    EXPECT_TRUE(std::regex_match(r.tags.at("ZH"), zhForm)) << r.tags.at("ZH");
    if (r.name == "HAPLOTYPE") {
      EXPECT_EQ(r.mapq, 60);
      EXPECT_EQ(r.pos, 101);
      EXPECT_FALSE(r.tags.count("ZR"));
      ++haplotypeRecords[r.tags.at("ZH")];
      continue;
    }
    ASSERT_TRUE(r.tags.count("ZR")) << r.name;
    EXPECT_TRUE(std::regex_match(r.tags.at("ZR"), zrForm)) << r.tags.at("ZR");
    byName[r.name] = r;
  }
  EXPECT_EQ(haplotypeRecords, (std::map<std::string, int>{{"A100_300_H0", 1}, {"A100_300_H1", 1}}));
  struct Want {
    const char* name;
    int mapq;
    const char* zh;
    const char* zr;
  };
  // The number after R is the clip's index in `clips`, and the number after H is the haplotype it
  // was realigned to, -1 for the clip that kept its input alignment.
  for (const Want& w : {Want{"best3", 30, "A100_300_H1", "A100_300_H1_R0"},
                        Want{"poor", 0, "A100_300_H0", "A100_300_H0_R1"},
                        Want{"unused", 37, "A100_300_H-1", "A100_300_H-1_R2"},
                        Want{"clamped", 254, "A100_300_H1", "A100_300_H1_R3"}}) {
    ASSERT_TRUE(byName.count(w.name)) << w.name;
    const SamRecord& r = byName[w.name];
    EXPECT_EQ(r.mapq, w.mapq) << w.name;
    EXPECT_EQ(r.tags.at("ZH"), w.zh) << w.name;
    EXPECT_EQ(r.tags.at("ZR"), w.zr) << w.name;
    EXPECT_EQ(r.tags.at("RG"), "r1") << w.name;
  }
  // The shard's temporary BAM went with the merge.
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.dir.path()))
    EXPECT_EQ(e.path().filename().string().find("hap.bam_"), std::string::npos) << e.path();
}

TEST(VadeduzodeHapBam, ARegionWithoutClipsWritesNothing) {
  HapBamRun run;
  const std::string refBases = run.seq.substr(100, 200);
  Haplotype ref(refBases.data(), refBases.size(), GenomeLoc{100, 300, "c1"}, true, 0.0,
                Cigar{cigarElem(200, kCigarM)});
  // With no clips even the reference haplotype gets no record, but the BAM must still be complete
  // and have its index.
  run.vd().writeHapBamRecords(Interval{"c1", 200, 250}, {&ref}, {}, {}, 1);
  run.finish();
  EXPECT_EQ(bamtest::run("samtools quickcheck " + run.hapPath + " && echo ok"), "ok\n");
  EXPECT_TRUE(view(run.hapPath).empty());
  EXPECT_TRUE(std::filesystem::exists(run.hapPath + ".bai"));
}

TEST(VadeduzodeHapBam, ARecordBeforeTheReferenceHaplotypeIsAProgrammingError) {
  HapBamRun run;
  const std::string refBases = run.seq.substr(100, 200);
  Haplotype ref(refBases.data(), refBases.size(), GenomeLoc{100, 300, "c1"}, true, 0.0,
                Cigar{cigarElem(200, kCigarM)});
  // The read starts 10 bases before the haplotypes' location. Records are written haplotypes
  // first, so accepting it would put position 90 after position 100.
  std::vector<ReadClip> clips = {run.clip("early", 90, 0, 50)};
  try {
    run.vd().writeHapBamRecords(Interval{"c1", 200, 250}, {&ref}, clips, {-1.0}, 1);
    ADD_FAILURE() << "a read record at 90 before the haplotypes' start 100 was accepted";
  } catch (const std::logic_error& e) {
    // The match is on the text of the failed condition, so rewording that condition in the writer
    // means changing this string too.
    EXPECT_NE(std::string(e.what()).find("b->core.pos >= (int)s"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace galvorin
